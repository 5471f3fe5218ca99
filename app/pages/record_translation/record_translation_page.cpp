/*
 * Builds the translation screen: a header with the language pair and a body with source and
 * translation side by side. The home card holds the pair and its direction; the flip button and
 * the picker change the card first and then start changeLanguage on the session logic, which reads
 * the card. When the direction changes, a binding calls rebuildPair, which throws away the pair's
 * widgets and builds them in the new order. The source box and the picker are thus short-lived,
 * and the callbacks guard against a page that is gone.
 */
#include "app/pages/record_translation/record_translation_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/components/buttons.h"
#include "app/components/language/translation_dropdown.h"
#include "app/components/transcript/column_scroll_bar.h"
#include "app/components/transcript/transcript_view.h"
#include "app/config/style/session_style.h"
#include "app/config/theme_util.h"
#include "app/framework/registry.h"
#include "app/framework/router.h"
#include "app/framework/task.h"
#include "app/l10n/app_localizations.h"
#include "app/pages/home/cards/home_basic_card_logic.h"

namespace {

HomeBasicCardLogic* cardLogic() { return HomeBasicCardLogic::ensure(); }
HomeBasicCardState& cards() { return cardLogic()->state; }

live::PageTexts translationTexts() {
    live::PageTexts t;
    t.objectName = QStringLiteral("recordTranslationPage");
    t.title = AppLocalizations::pick("同声转译", "translation file");
    t.exitMessage = QStringLiteral("确定退出翻译吗？");
    t.restoreKey = QStringLiteral("record_translation_page__restore_button_key");
    t.continueKey = QStringLiteral("record_translation_page__continue_button_key");
    t.endEvent = QStringLiteral("FD2505002002");
    t.backEvent = QStringLiteral("FD2505003001");
    t.cancelEvent = QStringLiteral("FD2505003002");
    t.closeEvent = QStringLiteral("FD2505003003");
    t.exitEvent = QStringLiteral("FD2505003004");
    t.saveEvent = QStringLiteral("FD2505003005");
    t.liveToolbarGap = 20;
    t.plainToolbarGap = 16;
    return t;
}

// Shared by the source box and the picker, so a flip swaps two items of equal width.
constexpr int kPairItemWidth = 94;

}  // namespace

// The registry owns the logic, and start comes last because it is given both the logic and its
// state.
RecordTranslationPage::RecordTranslationPage(QWidget* parent) : LiveSessionPage(translationTexts(), parent) {
    m_logic = fw::Registry::instance().put(
        std::make_unique<RecordTranslationLogic>(fw::Router::instance().currentArgument()));
    start(m_logic, m_logic->state);
}

QString RecordTranslationPage::exitSceneMode() const { return cards().translationModeLabel(); }

void RecordTranslationPage::buildHeaderEnd(QHBoxLayout* row) {
    auto end = new QHBoxLayout;
    end->setContentsMargins(0, 0, 0, 0);
    end->setSpacing(0);
    auto pair = new QWidget;
    pair->setObjectName("languagePair");
    // The pair has a row of its own so that rebuildPair can empty it without touching the
    // font-size button beside it. It must be set before the first rebuildPair, which does nothing
    // without it.
    m_pairRow = new QHBoxLayout(pair);
    m_pairRow->setContentsMargins(0, 0, 0, 0);
    m_pairRow->setSpacing(0);
    end->addWidget(pair);
    end->addWidget(fontSizeButton(QStringLiteral("FD2505004001")));
    row->addLayout(end);
    rebuildPair();
    // A flip places the picker anew, which then reports its language again.
    QPointer<RecordTranslationPage> self(this);
    // The binding is tied to the pair widget, which stays through every rebuild, unlike the items
    // inside it.
    fw::bind(cards().srcLanguageFirst, pair, [self](bool) {
        if (self) self->rebuildPair();
    });
}

void RecordTranslationPage::rebuildPair() {
    if (!m_pairRow) return;
    // takeAt hands over the layout item, which must be deleted here; spacings have no widget. The
    // widgets go through deleteLater because the flip button may still be inside its own click
    // when a change of direction leads here, and deleting it at once would destroy the running
    // callback.
    while (QLayoutItem* item = m_pairRow->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    const bool srcFirst = cards().srcLanguageFirst();
    QPointer<RecordTranslationPage> self(this);
    auto flip = new CorvaneIconButton(
        ArrowDirection::bottom, QStringLiteral("record_translation_page__translation_check_btn"),
        [self] {
            HomeBasicCardLogic* card = cardLogic();
            // The card changes before changeLanguage starts, since that reads the direction from
            // it. This also happens when the page is gone, so the card's state never depends on
            // the page.
            card->translationCardLabelChecked();
            if (self && self->m_logic) fw::startTask(self->m_logic->changeLanguage(card), RecordTranslationLogic::kTag);
        },
        AppLocalizations::pick("切换", "switch"));
    flip->setObjectName("record_translation_page__translation_check_btn");
    // Its tooltip says "switch"; a reader hears what it switches.
    flip->button()->setAccessibleName(AppLocalizations::current().swapLanguages());
    // The picker's field lies inside its glow margin: the gaps count from the field.
    const int besidePicker = -LanguageField::kGlow;
    // With the source first the row is box, 8, flip, 8 less the glow, picker, 16 less the glow.
    // Flipped, it is picker, 8 less the glow, flip, 8, box, 16. Were the glow 4, the spacings
    // would be 8, 4, 12 and 4, 8, 16, so each visible gap stays the same.
    m_pairRow->addWidget(srcFirst ? fixedSourceBox() : languagePicker());
    m_pairRow->addSpacing(8 + (srcFirst ? 0 : besidePicker));
    m_pairRow->addWidget(flip);
    m_pairRow->addSpacing(8 + (srcFirst ? besidePicker : 0));
    m_pairRow->addWidget(srcFirst ? languagePicker() : fixedSourceBox());
    // Then the gap to the font-size button.
    m_pairRow->addSpacing(16 + (srcFirst ? besidePicker : 0));
    // The widgets are new after each rebuild and have no settled place in the tab order, so it is
    // set again every time.
    orderTabStops();
}

// The card's source language can't be picked on this screen, so a label shows it, whichever side
// it stands on. In the style, %1 is the border colour and %2 the text colour.
QWidget* RecordTranslationPage::fixedSourceBox() {
    auto box = new QLabel(cards().srcLanguageLabel());
    box->setObjectName("sourceLanguageBox");
    box->setFixedSize(kPairItemWidth, 32);
    box->setStyleSheet(QString("#sourceLanguageBox { border: 1px solid %1; border-radius: 6px;"
                               " padding-left: 8px; font-family: misans; font-size: 14px; color: %2; }")
                           .arg(session_style::kSourceLanguageBorderCss,
                                ThemeUtil::getColor(ThemeColor::home_trans_card_recorder_mode_font).name()));
    // Keeps Qt from reading a label with markup characters as rich text.
    box->setTextFormat(Qt::PlainText);
    // Bound to the box, not the page, because each rebuild makes another box.
    fw::bind(cards().srcLanguageLabel, box, [box](const QString& label) { box->setText(label); });
    return box;
}

// Always edits the card's other language, which is the target while srcLanguageFirst holds and the
// source after a flip; changeLanguage works out which.
QWidget* RecordTranslationPage::languagePicker() {
    QPointer<RecordTranslationPage> self(this);
    auto picker = new TranslationDropdown(
        cards().otherLanguageCode(), kPairItemWidth, cards().srcLanguageFirst(), [self](const TransLanguage& language) {
            HomeBasicCardLogic* card = cardLogic();
            // Code and label are both stored before changeLanguage is started, as it takes the
            // code from the card and not from this callback's argument.
            card->state.otherLanguageCode.set(language.code);
            card->state.otherLanguageLabel.set(language.label);
            // Without the page or its logic the choice stays on the card, and no project change or
            // report follows.
            if (!self || !self->m_logic) return;
            fw::startTask(self->m_logic->changeLanguage(card), RecordTranslationLogic::kTag);
            self->m_logic->settingReport("FD2505005001", {{"language", language.label.toStdString()}}, false, false);
        });
    picker->setObjectName("languagePicker");
    picker->setLabel(QStringLiteral("转译语言"));
    return picker;
}

void RecordTranslationPage::buildLiveBody(QVBoxLayout* layout) {
    layout->setContentsMargins(0, 0, 0, 0);
    auto row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Both views start with the current font size and are bound to the same setting, so the two
    // columns change size together.
    auto source = new TranscribeView(m_logic->state.fontSizeMode(), std::nullopt, false);
    source->setObjectName("liveTranscript");
    auto translation = new TranslationView(m_logic->state.fontSizeMode(), false);
    translation->setObjectName("liveTranslation");
    fw::bind(m_logic->state.fontSizeMode, source, [source](FontSizeMode mode) { source->setFontSizeMode(mode); });
    fw::bind(m_logic->state.fontSizeMode, translation,
             [translation](FontSizeMode mode) { translation->setFontSizeMode(mode); });

    // The separator: a light rounded panel around a thin line.
    auto separator = new QWidget;
    separator->setObjectName("columnSeparator");
    separator->setAttribute(Qt::WA_StyledBackground);
    separator->setStyleSheet(QStringLiteral("#columnSeparator { background: %1; border-radius: 4px; }")
                                 .arg(session_style::kColumnSeparatorCss));
    // 540 px high, less when the window leaves the body less room, so its
    // line keeps the padding at both ends instead of running under the body's edge.
    separator->setMaximumHeight(540);
    auto sepLayout = new QVBoxLayout(separator);
    // The 24 px at top and bottom shorten the line: at the full height of 540 it is 492 high.
    sepLayout->setContentsMargins(0, 24, 0, 24);
    auto line = new QWidget;
    line->setFixedWidth(1);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(session_style::kColumnLineCss));
    sepLayout->addWidget(line);

    // Both text columns have stretch 1 and the separator between them has none, so they share the
    // remaining width equally.
    row->addWidget(transcript::columnWithScrollBar(source, QStringLiteral("sourceScrollBar")), 1);
    auto separatorColumn = new QVBoxLayout;
    separatorColumn->setContentsMargins(0, 0, 0, 0);
    // The separator takes the height first, up to its maximum, and the stretch below takes the
    // rest, which keeps it at the top: a column 700 high leaves 160 beneath it.
    separatorColumn->addWidget(separator, 1);
    separatorColumn->addStretch(0);
    row->addLayout(separatorColumn);
    row->addWidget(transcript::columnWithScrollBar(translation, QStringLiteral("translationScrollBar")), 1);
    layout->addLayout(row);
}

#include "moc_record_translation_page.cpp"
