/*
 * Supplies the transcription card's own parts to BasicCardView: the texts, the summary chips and
 * the language picker. The shared controller's state is the meeting point: the chips read their
 * labels from it, and a pick in the dropdown is written back to it, so a choice outlives this
 * widget.
 */
#include <QHBoxLayout>

#include "app/components/language/transcribe_dropdown.h"
#include "app/l10n/app_localizations.h"
#include "app/pages/home/cards/basic_card_view.h"
#include "app/pages/home/cards/feature_chip.h"
#include "app/utils/log_util.h"

// Runs in this constructor's body, where virtual calls already reach the overrides below; from the
// base constructor they would not.
TranscribeCard::TranscribeCard(QWidget* parent) : BasicCardView(CardType::transcribe, parent) { build(); }

QString TranscribeCard::titleText() const { return AppLocalizations::pick("录音转写", "transcribe"); }

QString TranscribeCard::languageCaption() const { return AppLocalizations::pick("转写语言", "language"); }

std::vector<QWidget*> TranscribeCard::chips(QWidget* parent) const {
    const HomeBasicCardState& s = m_logic->state;
    std::vector<QWidget*> out{new FeatureChip(s.transcribeModeLabel(), parent),
                              new FeatureChip(s.transcribeLanguageLabel(), parent)};
    if (s.transcribeRealTime()) out.push_back(new FeatureChip(QStringLiteral("实时转写"), parent));
    return out;
}

// For example "false-English-会议模式" with real time off. The switch is part of the key because it
// adds or removes a chip.
QString TranscribeCard::marqueeKey() const {
    const HomeBasicCardState& s = m_logic->state;
    return QStringList{s.transcribeRealTime() ? "true" : "false", s.transcribeLanguageLabel(), s.transcribeModeLabel()}
        .join('-');
}

std::vector<fw::Observable<QString>*> TranscribeCard::chipTexts() const {
    HomeBasicCardState& s = m_logic->state;
    return {&s.transcribeLanguageLabel, &s.transcribeModeLabel};
}

QWidget* TranscribeCard::buildLanguageCheckbox() {
    const HomeBasicCardState& s = m_logic->state;
    // The picker's callback may run after the controller is gone, so it holds a guarded pointer.
    QPointer<HomeBasicCardLogic> logic = m_logic;
    auto picker = new TranscribeDropdown(
        s.transcribeLanguageGroup(), s.transcribeLanguageCode(), s.transcribeLanguageType, 6,
        [logic](const TransLanguage& language) {
            if (!logic) return;
            HomeBasicCardLogic::report("FD2504001002", {{"language", language.label.toStdString()}});
            LogUtil::info("transcribe_card", "transcribe language changed: " + language.code);
            HomeBasicCardState& state = logic->state;
            state.transcribeLanguageCode.set(language.code);
            state.transcribeLanguageLabel.set(language.label);
            state.transcribeLanguageGroup.set(language.group);
            // A plain optional: this write notifies nobody, and the next picker built starts from
            // it.
            state.transcribeLanguageType = language.languageType;
        });
    picker->setLabel(languageCaption());
    return picker;
}
