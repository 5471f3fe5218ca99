/*
 * Supplies the translation card's parts to BasicCardView, with a language row made of a fixed
 * source box, a swap button and a picker for the other language. The swap button only flips
 * srcLanguageFirst in the shared controller; the binding on that value then rebuilds the whole row
 * in the new order and refreshes the chips. A language pick takes the same route through the
 * state, so the widgets keep no choice of their own.
 */
#include <QHBoxLayout>
#include <QPainter>

#include "app/components/buttons.h"
#include "app/components/component_style.h"
#include "app/components/language/translation_dropdown.h"
#include "app/config/style/controls_style.h"
#include "app/l10n/app_localizations.h"
#include "app/pages/home/cards/basic_card_view.h"
#include "app/pages/home/cards/feature_chip.h"

namespace {

constexpr int kPickerWidth = 90;
constexpr int kRowGap = 12;

// The fixed box of the "src" language: 90 × 32, a thin grey border.
class SourceBox : public QWidget {
public:
    explicit SourceBox(QWidget* parent) : QWidget(parent) {
        setObjectName("srcLanguageBox");
        setFixedSize(kPickerWidth, 32);
    }
    // Called from the binding in fillLanguageRow. The box paints its text itself, so a new label
    // needs an explicit repaint.
    void setLabel(const QString& label) {
        m_label = label;
        update();
    }
    QString label() const { return m_label; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(controls_style::kFieldBorder, 1));
        p.setBrush(controls_style::kFieldSurface);
        // The 1-pixel pen is centred on the path, so half a pixel of inset on each side keeps the
        // border inside the widget: across, the path runs from 0.5 to 89.5 of 90.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        p.setPen(controls_style::kFieldText);
        p.setFont(ComponentStyle::appFont(14));
        p.drawText(rect().adjusted(8, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, m_label);
    }

private:
    QString m_label;
};

}  // namespace

TranslationCard::TranslationCard(QWidget* parent) : BasicCardView(CardType::translation, parent) { build(); }

QString TranslationCard::titleText() const { return AppLocalizations::pick("同声转译", "translation"); }

QString TranslationCard::languageCaption() const { return QStringLiteral("转译语言"); }

std::vector<QWidget*> TranslationCard::chips(QWidget* parent) const {
    const HomeBasicCardState& s = m_logic->state;
    // The pair follows the direction: source then other when true, other then source when false.
    // The stored labels themselves are never swapped.
    const bool srcFirst = s.srcLanguageFirst();
    std::vector<QWidget*> out{new FeatureChip(s.translationModeLabel(), parent),
                              new LanguagePairChip(srcFirst ? s.srcLanguageLabel() : s.otherLanguageLabel(),
                                                   srcFirst ? s.otherLanguageLabel() : s.srcLanguageLabel(), parent)};
    if (s.translationRealTime()) out.push_back(new FeatureChip(QStringLiteral("实时转译"), parent));
    return out;
}

// The direction is left out on purpose of the key's parts: after a swap the labels are joined in
// the same order, so the key stays equal.
QString TranslationCard::marqueeKey() const {
    const HomeBasicCardState& s = m_logic->state;
    return QStringList{s.translationRealTime() ? "true" : "false", s.srcLanguageLabel(), s.otherLanguageLabel(),
                       s.translationModeLabel()}
        .join('-');
}

// Text observables only. The direction is a bool and reaches the chip line through the binding in
// buildLanguageCheckbox.
std::vector<fw::Observable<QString>*> TranslationCard::chipTexts() const {
    HomeBasicCardState& s = m_logic->state;
    return {&s.srcLanguageLabel, &s.otherLanguageLabel, &s.translationModeLabel};
}

QWidget* TranslationCard::buildLanguageCheckbox() {
    // Created without a parent; the caller that receives it has to place it.
    m_languageRow = new QWidget;
    m_languageRow->setObjectName("translationLanguageRow");
    auto row = new QHBoxLayout(m_languageRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The direction moves the picker to the other end: the row is laid out
    // anew, and the picker placed anew reports its language again. The
    // direction also swaps the labels of the chip, which keeps its marquee.
    fw::bind(m_logic->state.srcLanguageFirst, m_languageRow, [this](bool) {
        // Nothing else in this class calls fillLanguageRow, so this handler also provides the
        // row's first content.
        fillLanguageRow();
        refreshChipLine();
    });
    return m_languageRow;
}

void TranslationCard::fillLanguageRow() {
    auto row = static_cast<QHBoxLayout*>(m_languageRow->layout());
    // Later, not now: the swap button that asked for this is still in its click.
    while (QLayoutItem* item = row->takeAt(0)) {
        // takeAt hands over the layout item but not its widget, so both are disposed of
        // separately. Spacers and the final stretch have no widget, and only their item is
        // deleted. The old widgets are hidden at once, as they live on until the event loop runs
        // and would otherwise show beside the new ones.
        if (QWidget* old = item->widget()) {
            old->hide();
            old->deleteLater();
        }
        delete item;
    }
    HomeBasicCardState& s = m_logic->state;
    const bool srcFirst = s.srcLanguageFirst();
    auto box = new SourceBox(m_languageRow);
    fw::bind(s.srcLanguageLabel, box, [box](const QString& label) { box->setLabel(label); });
    QPointer<HomeBasicCardLogic> logic = m_logic;
    auto swap = new CorvaneIconButton(
        ArrowDirection::top, "translation_card_view__translation_check_btn",
        [logic] {
            // Flipping the value leads back into fillLanguageRow, which replaces this very button.
            if (logic) logic->translationCardLabelChecked();
        },
        AppLocalizations::pick("切换", "switch"), m_languageRow);
    // Its tooltip says "switch"; a reader hears what it switches.
    swap->button()->setAccessibleName(AppLocalizations::current().swapLanguages());
    // Starts from the stored code, so the picker built after a swap still has the language chosen
    // before it.
    auto picker = new TranslationDropdown(
        s.otherLanguageCode(), kPickerWidth, srcFirst,
        [logic](const TransLanguage& language) {
            if (!logic) return;
            HomeBasicCardLogic::report("FD2505001002", {{"language", language.label.toStdString()}});
            logic->state.otherLanguageCode.set(language.code);
            logic->state.otherLanguageLabel.set(language.label);
        },
        m_languageRow);
    picker->setLabel(languageCaption());
    // The picker's widget keeps a glow margin around its box; the box rows
    // line up with it.
    const auto boxInset = [](QWidget* w) {
        // Adding the box to this layout moves it from the row into the holder. The holder is then
        // what the next refill takes out and deletes, and the box goes with it.
        auto holder = new QWidget;
        auto l = new QHBoxLayout(holder);
        l->setContentsMargins(LanguageField::kGlow, LanguageField::kGlow, LanguageField::kGlow, LanguageField::kGlow);
        l->addWidget(w);
        return holder;
    };
    // The two branches are mirror images, so a change to a gap or widget in one belongs in the
    // other too.
    if (srcFirst) {
        row->addWidget(boxInset(box));
        row->addSpacing(kRowGap - 2 * LanguageField::kGlow);
        row->addWidget(swap, 0, Qt::AlignVCenter);
        // The picker brings its own kGlow margin, so 12 - kGlow of spacing plus that margin puts
        // its visible box 12 pixels from the button.
        row->addSpacing(kRowGap - LanguageField::kGlow);
        row->addWidget(picker);
    } else {
        row->addWidget(picker);
        row->addSpacing(kRowGap - LanguageField::kGlow);
        row->addWidget(swap, 0, Qt::AlignVCenter);
        row->addSpacing(kRowGap - 2 * LanguageField::kGlow);
        row->addWidget(boxInset(box));
    }
    // Takes up the spare width, which keeps the group packed to the left in both directions.
    row->addStretch(1);
}
