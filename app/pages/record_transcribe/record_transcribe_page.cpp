/*
 * Builds the transcription screen on the shared page: the constructor registers the session logic
 * and hands it to start, and the two build methods fill the header's end and the body. A choice in
 * the language picker is written to the home card first and then passed to the session logic,
 * which applies it to the project. The picker is not laid out by the header row itself; an empty
 * box holds its place and a helper keeps the picker over it.
 */
#include "app/pages/record_transcribe/record_transcribe_page.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include "app/components/language/transcribe_dropdown.h"
#include "app/components/transcript/column_scroll_bar.h"
#include "app/components/transcript/transcript_view.h"
#include "app/framework/registry.h"
#include "app/framework/router.h"
#include "app/framework/task.h"
#include "app/l10n/app_localizations.h"
#include "app/pages/home/cards/home_basic_card_logic.h"

namespace {

HomeBasicCardState& cards() { return HomeBasicCardLogic::ensure()->state; }

// The picker's field fills the 135 x 32 box, but its open glow reaches
// beyond the field; inside the box it would be clipped, so the picker is the
// box's sibling and follows the box's place.
class PickerOverBox : public QObject {
public:
    // The box must already stand in its final parent, because the picker joins that parent and is
    // placed by the box's coordinates; buildHeaderEnd therefore adds the box to the row first. As
    // a child of the box this object, and its event filter, ends with the box.
    PickerOverBox(QWidget* box, LanguageField* picker) : QObject(box), m_box(box), m_picker(picker) {
        picker->setParent(box->parentWidget());
        box->installEventFilter(this);
        place();
    }
    // Returning false lets the box handle its own events as usual.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Show) place();
        return false;
    }

private:
    void place() {
        // The picker is a sibling, not a child, so it can be destroyed before the box; the
        // QPointer is then null.
        if (!m_picker) return;
        const int glow = LanguageField::kGlow;
        // The picker is moved up and left by its glow margin so that its field, not its outer
        // edge, meets the box. With a glow of 4, a box at (100, 10) would put the picker at (96,
        // 6).
        m_picker->move(m_box->pos() - QPoint(glow, glow));
        m_picker->raise();
        // setParent hides a widget, so the picker has to be shown again; this waits until the box
        // is visible, which its Show event reports.
        if (m_box->isVisible() && !m_picker->isVisible()) m_picker->show();
    }
    QWidget* m_box;
    QPointer<LanguageField> m_picker;
};

live::PageTexts transcribeTexts() {
    live::PageTexts t;
    t.objectName = QStringLiteral("recordTranscribePage");
    t.title = AppLocalizations::pick("录音转写", "transcribe file");
    t.exitMessage = QStringLiteral("确定退出录音吗？");
    t.restoreKey = QStringLiteral("record_transcribe_page__restore_button_key");
    t.continueKey = QStringLiteral("record_transcribe_page__continue_button_key");
    t.endEvent = QStringLiteral("FD2504002002");
    t.backEvent = QStringLiteral("FD2504003001");
    t.cancelEvent = QStringLiteral("FD2504003002");
    t.closeEvent = QStringLiteral("FD2504003003");
    t.exitEvent = QStringLiteral("FD2504003004");
    t.saveEvent = QStringLiteral("FD2504003005");
    return t;
}

}  // namespace

// The registry takes the unique_ptr and the page keeps only a QPointer, so m_logic can become null
// during the page's life. It is set before start, which needs both the logic and its state.
RecordTranscribePage::RecordTranscribePage(QWidget* parent) : LiveSessionPage(transcribeTexts(), parent) {
    m_logic =
        fw::Registry::instance().put(std::make_unique<RecordTranscribeLogic>(fw::Router::instance().currentArgument()));
    start(m_logic, m_logic->state);
}

QString RecordTranscribePage::exitSceneMode() const { return cards().transcribeModeLabel(); }

void RecordTranscribePage::buildHeaderEnd(QHBoxLayout* row) {
    HomeBasicCardState& card = cards();
    QPointer<RecordTranscribePage> self(this);
    auto picker = new TranscribeDropdown(
        card.transcribeLanguageGroup(), card.transcribeLanguageCode(), card.transcribeLanguageType, kLanguageRows,
        [self](const TransLanguage& language) {
            // The card is updated even when the page is gone. It also has to come before
            // changeLanguage, since the speech request reads its language type from the card.
            HomeBasicCardState& state = cards();
            state.transcribeLanguageCode.set(language.code);
            state.transcribeLanguageLabel.set(language.label);
            state.transcribeLanguageGroup.set(language.group);
            state.transcribeLanguageType = language.languageType;
            // The callback can outlive the page or its logic; without them only the card keeps the
            // choice.
            if (!self || !self->m_logic) return;
            fw::startTask(self->m_logic->changeLanguage(language), RecordTranscribeLogic::kTag);
            self->m_logic->settingReport("FD2504005001", {{"language", language.label.toStdString()}}, true, false);
        },
        135);
    picker->setObjectName("languagePicker");
    picker->setLabel(AppLocalizations::pick("转写语言", "language"));
    // The box stays empty and has the picker's width of 135, so the row reserves exactly the field
    // and none of the glow around it.
    auto pickerBox = live::fixedBox(135, 32);
    pickerBox->setObjectName("languagePickerBox");
    row->addWidget(pickerBox);
    new PickerOverBox(pickerBox, picker);
    pickerBox->setFocusProxy(picker);  // Tab reaches the picker where its box stands
    row->addWidget(fontSizeButton(QStringLiteral("FD2504004001")));
}

void RecordTranscribePage::buildLiveBody(QVBoxLayout* layout) {
    // The column and its thin scrollbar keep their own margins, as each
    // column of the live translation does.
    layout->setContentsMargins(0, 0, 0, 0);
    // The constructor takes the present font size; the binding below passes on later changes.
    auto view = new TranscribeView(m_logic->state.fontSizeMode(), std::nullopt, false);
    view->setObjectName("liveTranscript");
    layout->addWidget(transcript::columnWithScrollBar(view, QStringLiteral("transcriptScrollBar")));
    fw::bind(m_logic->state.fontSizeMode, view, [view](FontSizeMode mode) { view->setFontSizeMode(mode); });
}

#include "moc_record_transcribe_page.cpp"
