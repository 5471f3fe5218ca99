/*
 * Picks a starting language from a list and builds a panel of scrolled rows placed against the
 * field. Both constructors end in the one that takes a list, and the rows come from that stored
 * list each time buildPanel runs. buildPanel asks panelHeight twice, first for the full height and
 * then, if the panel opens downwards, for the height that fits.
 */
#include "app/components/language/translation_dropdown.h"

#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

std::optional<TransLanguage> TranslationDropdown::initialLanguage(const std::vector<TransLanguage>& languages,
                                                                  const QString& code) {
    if (languages.empty()) return std::nullopt;
    // An empty code skips the search, so it can't match an entry whose own code is empty.
    if (!code.isEmpty())
        for (const auto& language : languages)
            if (language.code == code) return language;
    return languages.front();
}

// 10 rows want 292; with a window 400 high and the field's top at 200, only 162 are left. The
// inner max keeps std::clamp's bounds in order.
int TranslationDropdown::panelHeight(int rows, int windowHeight, int fieldTop) {
    return std::clamp(rows * kRowHeight + 12, 0, std::max(0, windowHeight - fieldTop - kListOffset));
}

TranslationDropdown::TranslationDropdown(const QString& code, int width, bool srcLanguageFirst, OnChanged onChanged,
                                         QWidget* parent)
    : TranslationDropdown(TransLanguageUtil::instance().getTargetTransLanguages(), code, width, srcLanguageFirst,
                          std::move(onChanged), parent) {}

// The base is initialised first, so it reads `languages` before the list is moved into
// m_languages.
TranslationDropdown::TranslationDropdown(std::vector<TransLanguage> languages, const QString& code, int width,
                                         bool srcLanguageFirst, OnChanged onChanged, QWidget* parent)
    : LanguageField(width, initialLanguage(languages, code), std::move(onChanged), parent),
      m_languages(std::move(languages)),
      m_srcLanguageFirst(srcLanguageFirst) {
    setObjectName("translationDropdown");
}

// Only the code is compared, so rows that share a code are all current; without a selection none
// is.
bool TranslationDropdown::isCurrentRow(const TransLanguage& language) const {
    return currentSelectedLanguage() && currentSelectedLanguage()->code == language.code;
}

QRect TranslationDropdown::buildPanel(QWidget* panel) {
    const int fieldTop = fieldTopInWindow();
    // A huge window height and a field top of 0 lift the clamp, which yields the full height.
    const int wanted = panelHeight(int(m_languages.size()), std::numeric_limits<int>::max() / 2, 0);
    // The field low in the window (the home card's at the default size)
    // has no room below for the whole list: it opens upwards where that
    // room is, the same gap above the field as below it.
    const int gap = kListOffset - kFieldHeight;
    const bool upwards =
        wanted > windowHeight() - fieldTop - kListOffset - kShadowRoom && fieldTop - gap - kShadowRoom >= wanted;
    // If neither side has room for the full list, it opens downwards and is cut to the room there.
    const int height = upwards ? wanted : panelHeight(int(m_languages.size()), windowHeight(), fieldTop);
    auto column = new QVBoxLayout(panel);
    column->setContentsMargins(kPanelSidePadding, kPanelTopPadding, 0, kPanelBottomPadding);
    column->addWidget(makeScrolledRows(m_languages, panel));
    // QRect's right() is the last pixel inside, so 1 is added to line up the right edges.
    const int left = m_srcLanguageFirst ? box().right() + 1 - kPanelWidth : box().left();
    const int top = upwards ? box().top() - gap - height : box().top() + kListOffset;
    return QRect(QPoint(left, top), QSize(kPanelWidth, height));
}

#include "moc_translation_dropdown.cpp"
