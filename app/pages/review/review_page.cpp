/*
 * Builds the review page as a fixed header, a swappable body and a playback toolbar around a
 * controller that owns the data. The constructor makes an empty frame and queues the load; once
 * the load ends, buildContent reads the controller's state and fills the frame. A later change in
 * the transcript file counts replaces the body alone, so header and toolbar keep their widgets.
 * Button handlers and coroutines can outlive the page or the controller, so they hold QPointers
 * and copied strings and test them before use.
 */
#include "app/pages/review/review_page.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "app/api/report/log_report_utils.h"
#include "app/components/buttons.h"
#include "app/components/component_style.h"
#include "app/components/font_size_selector.h"
#include "app/components/transcript/column_scroll_bar.h"
#include "app/components/transcript/transcript_view.h"
#include "app/config/style/review_style.h"
#include "app/config/theme_util.h"
#include "app/constants/routes.h"
#include "app/framework/registry.h"
#include "app/framework/router.h"
#include "app/framework/task.h"
#include "app/l10n/app_localizations.h"
#include "app/pages/project_actions/action_menus.h"
#include "app/pages/project_actions/download/download_util.h"
#include "app/pages/review/playback_toolbar.h"

namespace {

// Sets `hover` while the pointer is over the watched widget.
class HoverFlag : public QObject {
public:
    // The filter is a child of the watched widget and is deleted with it, so callers needn't keep
    // the pointer. `owner` is the object that `hover` lives in; it may go before the widget does.
    HoverFlag(QWidget* watched, fw::Observable<bool>* hover, QObject* owner)
        : QObject(watched), m_hover(hover), m_owner(owner) {
        watched->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        // With the owner gone `m_hover` dangles, so this test has to come before either set().
        if (!m_owner) return false;
        if (event->type() == QEvent::Enter) m_hover->set(true);
        if (event->type() == QEvent::Leave) m_hover->set(false);
        // False passes the event on, so the widget still handles its own enter and leave.
        return false;
    }

private:
    fw::Observable<bool>* m_hover;
    QPointer<QObject> m_owner;
};

// Arguments are taken by value because the coroutine runs on after the click handler that started
// it has returned; a reference to the handler's data could dangle after the wait.
QCoro::Task<void> download(QPointer<QWidget> context, quarn::ProjectInfo project, QString kind) {
    std::vector<quarn::ProjectInfo> projects{std::move(project)};
    const ExportReport report = co_await DownloadUtil::action(context, std::move(projects), std::move(kind));
    DownloadUtil::showOutcome(report);
}

// The header's delete: deleted, reported, back to the library; a failed
// deletion (logged by the controller) leaves the page as it is.
QCoro::Task<void> deleteAndLeave(QPointer<ReviewLogic> logic, QString fileId, QString fileType) {
    // The confirm dialog may have stood open while the controller went, hence the test here. After
    // the wait `logic` isn't used again: the report works from the copied strings.
    if (!logic) co_return;
    const bool deleted = co_await logic->deleteProject();
    // False also covers a controller that went during the deletion, so there is neither a report
    // nor a change of route then.
    if (!deleted) co_return;
    LogReportUtils::fileReportLog("FD2507004002", fileId, fileType);
    fw::Router::instance().replaceAll(route::file);
}

}  // namespace

ReviewPage::ReviewPage(const QString& objectName, ReviewLogic* logic, QWidget* parent)
    : QWidget(parent), m_logic(logic) {
    setObjectName(objectName);
    setAttribute(Qt::WA_StyledBackground);
    // The `#name` selector keeps background and rounded corners on this widget; a bare declaration
    // would pass on to the child widgets too. It relies on the object name set above.
    setStyleSheet(QString("#%1 { background: %2; border-radius: 12px; }")
                      .arg(objectName, ComponentStyle::css(ThemeUtil::getColor(ThemeColor::white))));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(24, 24, 24, 20);
    m_layout->setSpacing(0);
    if (m_logic) connect(m_logic, &ReviewLogic::transcriptFilesChanged, this, &ReviewPage::rebuildBody);
    QPointer<ReviewPage> self(this);
    // The zero timer fires from the event loop, so loading starts after the constructors of
    // derived classes have finished too. With `this` as its context it is dropped if the page dies
    // first.
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->m_logic) return;
        // The lambda captures nothing and takes the page as a parameter: parameters are copied
        // into the coroutine's frame, whereas captures would die with the lambda object at the
        // first suspension.
        auto run = [](QPointer<ReviewPage> page) -> QCoro::Task<void> {
            co_await page->m_logic->initProjectAndJsonInfo();
            // Page and controller can each go during the load, so both are tested again before any
            // widget is built.
            if (!page || !page->m_logic) co_return;
            page->buildContent();
        };
        fw::startTask(run(self), "reviewPage");
    });
}

void ReviewPage::buildContent() {
    // The content is built once; later changes go through rebuildBody.
    if (m_content) return;
    ++m_contentBuilds;
    m_content = new QWidget(this);
    m_content->setObjectName("reviewContent");
    auto column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    column->addSpacing(12);
    m_body = buildBody();
    column->addWidget(m_body, 1);
    column->addSpacing(20);
    m_toolbar = new PlaybackToolbar(m_logic);
    column->addWidget(m_toolbar);
    m_layout->addWidget(m_content);
}

// A signal that comes before buildContent has run is ignored without loss, since buildContent
// reads the state as it is by then.
void ReviewPage::rebuildBody() {
    if (!m_content || !m_body || !m_logic) return;
    QWidget* body = buildBody();
    // replaceWidget puts the new body in the old one's place and hands back the old layout item,
    // which the caller must free. Deleting the item doesn't delete the old widget.
    delete m_content->layout()->replaceWidget(m_body, body);
    // Gone at once: its views let go of the lists' scroll positions.
    delete m_body;
    m_body = body;
}

QWidget* ReviewPage::buildIconButton(const QString& image, const QString& hoverImage, const QString& tooltip,
                                     std::function<void()> onTap) {
    return new ClickableSvgWidget({image, hoverImage, 24, 24, std::move(onTap), tooltip, ArrowDirection::bottom});
}

QWidget* ReviewPage::buildHeader() {
    ReviewLogic* logic = m_logic;
    const auto& project = logic->reviewState().projectInfo;
    // Stays empty when no project was loaded; the back button then skips its report.
    const QString fileId = project ? project->fileId : QString();
    const QString fileType = logic->fileType();
    QPointer<ReviewLogic> guarded(logic);
    QPointer<ReviewPage> self(this);

    auto header = new QWidget;
    header->setObjectName("reviewHeader");
    auto row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto back = buildIconButton("assets/icons/common/back.svg", "assets/icons/common/back_hover.svg",
                                QStringLiteral("返回"), [guarded, fileId, fileType] {
                                    // Playback is told to stop before the route changes, while the
                                    // controller is still there.
                                    if (guarded) fw::startTask(guarded->stopAudio(), "reviewPage");
                                    fw::Router::instance().replaceAll(route::file);
                                    if (!fileId.isEmpty())
                                        LogReportUtils::fileReportLog("FD2507001002", fileId, fileType);
                                });
    back->setObjectName("backButton");
    row->addWidget(back);
    row->addSpacing(4);

    m_name = new QLabel;
    m_name->setObjectName("projectName");
    m_name->setFixedWidth(kNameWidth);
    const QFont nameFont = ComponentStyle::appFont(20, QFont::DemiBold);
    m_name->setFont(nameFont);
    m_name->setStyleSheet(
        QString("color: %1;")
            .arg(ComponentStyle::css(ThemeUtil::getColor(ThemeColor::home_trans_card_recorder_mode_font))));
    const QString name = project ? project->fileName : QString();
    // Measured with the same font the label uses, otherwise the cut would not match the fixed
    // width. The full name goes into a tooltip only when the text was shortened.
    m_name->setText(QFontMetrics(nameFont).elidedText(name, Qt::ElideRight, kNameWidth));
    if (m_name->text() != name) m_name->setToolTip(name);
    // A file name holding markup, such as "<b>a</b>", is shown literally.
    m_name->setTextFormat(Qt::PlainText);
    row->addWidget(m_name);
    row->addStretch(1);

    // Read once for the menu: rebuildBody leaves the header alone, so this value stays for the
    // page's life.
    const bool noTranscript = !logic->reviewState().hasTranscribe();
    // The menu's handler keeps its own copy, as the original belongs to the controller's state.
    std::optional<quarn::ProjectInfo> copy = project;
    m_download = new FileDownloadOverlayMenu(
        [self, copy, fileId, fileType](const QString& kind) {
            if (!copy) return;
            fw::startTask(download(self.data(), *copy, kind), "reviewPage");
            LogReportUtils::fileReportLog("FD2507004001", fileId, fileType);
        },
        noTranscript);
    row->addWidget(m_download);
    row->addSpacing(12);

    auto remove =
        buildIconButton("assets/icons/detail_transcribe/delete.svg", "assets/icons/detail_transcribe/delete_hover.svg",
                        QStringLiteral("删除"), [self, guarded, name, fileId, fileType] {
                            if (!self || !guarded) return;
                            // Without a project `name` is empty, so the question uses a general
                            // wording instead.
                            const QString shown = guarded->reviewState().projectInfo ? name : QStringLiteral("该文件");
                            // The confirmed action holds the controller and not the page, so it
                            // doesn't depend on the page still being there.
                            guarded->showDeleteConfirmDialog(self, shown, [guarded, fileId, fileType] {
                                fw::startTask(deleteAndLeave(guarded, fileId, fileType), "reviewPage");
                            });
                        });
    remove->setObjectName("deleteButton");
    row->addWidget(remove);
    row->addSpacing(12);
    auto rule = new QWidget;
    rule->setObjectName("headerRule");
    rule->setFixedSize(1, 14);
    rule->setAttribute(Qt::WA_StyledBackground);
    rule->setStyleSheet(QStringLiteral("background: %1;").arg(review_style::kRuleCss));
    row->addWidget(rule, 0, Qt::AlignVCenter);
    row->addSpacing(12);

    // The click handler needs the button, which doesn't exist until the handler has been passed to
    // it. Both share this box, filled just after the button is made; the inner QPointer turns null
    // when the button is deleted.
    auto anchor = std::make_shared<QPointer<QWidget>>();
    m_fontSizeButton = buildIconButton(
        "assets/icons/detail_transcribe/font-size.svg", "assets/icons/detail_transcribe/font-size_hover.svg",
        QStringLiteral("字体大小"), [guarded, anchor, fileId, fileType] {
            if (!guarded || !*anchor) return;
            // The picker is drawn where the link is: this page's button.
            FontSizeSelectorOverlay::layerLink().attach(*anchor);
            FontSizeSelectorOverlay::show(
                *anchor, guarded->reviewState().fontSizeMode(), [guarded, fileId, fileType](FontSizeMode mode) {
                    if (!guarded) return;
                    // `save` is left at its default of true for a choice made by the user.
                    fw::startTask(guarded->setFontSizeMode(mode), "reviewPage");
                    guarded->report("FD2507004003", {{"fontSize", fontSizeModeLabel(mode).toStdString()}});
                });
        });
    m_fontSizeButton->setObjectName("fontSizeButton");
    *anchor = m_fontSizeButton;
    new HoverFlag(m_fontSizeButton, &logic->fontSizeHover, logic);
    row->addWidget(m_fontSizeButton);
    return header;
}

// The first matching case wins: folder gone, then a transcript or an unreadable list, then the
// plain notice. With 2 files failed and 0 read, unreadable() is true and buildTranscript is used
// even without a transcript; with 1 failed and 1 read it is false, and hasTranscribe() decides.
QWidget* ReviewPage::buildBody() {
    auto body = new QWidget;
    body->setObjectName("reviewBody");
    body->setAttribute(Qt::WA_StyledBackground);
    body->setStyleSheet(QString("#reviewBody { background: %1; border-radius: 12px; }")
                            .arg(ComponentStyle::css(ThemeUtil::getColor(ThemeColor::record_record_body_background))));
    auto layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    // A transcript file that cannot be read is said so, not shown as an
    // empty list; the toolbar plays the recording either way.
    const auto& state = m_logic->reviewState();
    if (state.folderMissing) {
        layout->addWidget(centredNotice(
            "folderMissing", AppLocalizations::pick("项目文件夹已不存在，录音和转写文件可能已被移走或删除",
                                                    "The project's folder no longer exists: its recording and "
                                                    "transcripts may have been moved or deleted")));
        return body;
    }
    if (state.hasTranscribe() || state.anyTranscriptUnreadable()) {
        layout->addWidget(buildTranscript());
        return body;
    }
    layout->addWidget(centredNotice("noTranscribe", QStringLiteral("当前音频暂无转写结果")));
    return body;
}

// Equal stretches above and below centre the picture and text vertically. `name` is the stem of
// three object names: "noTranscribe" gives "noTranscribePanel", "noTranscribeImage" and
// "noTranscribeNotice".
QWidget* ReviewPage::centredNotice(const QString& name, const QString& text) {
    auto panel = new QWidget;
    panel->setObjectName(name + "Panel");
    auto layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addStretch(1);
    auto image = new AssetImage("assets/icons/record_transcribe/icon_no_transcribe.png", QSize(80, 80));
    image->setObjectName(name + "Image");
    layout->addWidget(image, 0, Qt::AlignHCenter);
    layout->addSpacing(10);
    auto notice = new QLabel(text);
    notice->setObjectName(name + "Notice");
    notice->setTextFormat(Qt::PlainText);
    notice->setStyleSheet(
        QStringLiteral("font-family: misans; font-size: 14px; color: %1;").arg(review_style::kNoticeTextCss));
    layout->addWidget(notice, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return panel;
}

QWidget* ReviewPage::unreadableNotice(bool translation) {
    return translation
               ? centredNotice("translationUnreadable",
                               AppLocalizations::pick("译文文件无法读取", "The translation file cannot be read"))
               : centredNotice("transcriptUnreadable",
                               AppLocalizations::pick("转写文件无法读取", "The transcript file cannot be read"));
}

// The view needs its object name before this call, because the scroll bar's name is derived from
// it: "list" would give "listScrollBar". The caller lays out the returned column, not the view
// itself.
QWidget* ReviewPage::framedList(transcript::TranscriptListView* view, fw::Observable<FontSizeMode>& fontSize) {
    fw::bind(fontSize, view, [view](FontSizeMode mode) { view->setFontSizeMode(mode); });
    return transcript::columnWithScrollBar(view, view->objectName() + QStringLiteral("ScrollBar"));
}

#include "moc_review_page.cpp"
