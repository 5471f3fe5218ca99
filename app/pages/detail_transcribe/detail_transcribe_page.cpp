/*
 * Connects the shared review page to a transcription controller and supplies its transcript area.
 */
#include "app/pages/detail_transcribe/detail_transcribe_page.h"

#include "app/components/transcript/transcript_view.h"
#include "app/framework/registry.h"
#include "app/framework/router.h"
#include "app/pages/detail_transcribe/detail_transcribe_logic.h"

// The controller is made from the current route argument and registered before the base page is
// constructed, so the base receives it ready for use.
DetailTranscribePage::DetailTranscribePage(QWidget* parent)
    : ReviewPage("detailTranscribePage",
                 fw::Registry::instance().put(
                     std::make_unique<DetailTranscribeLogic>(fw::Router::instance().currentArgument())),
                 parent) {}

QWidget* DetailTranscribePage::buildTranscript() {
    auto& s = logic()->reviewState();
    // Unreadable transcript files get a notice in place of the view.
    if (s.transcriptFiles.unreadable()) return unreadableNotice(false);
    auto view = new TranscribeView(s.fontSizeMode(), s.projectInfo, true);
    view->setObjectName("reviewTranscript");
    return framedList(view, s.fontSizeMode);
}

#include "moc_detail_transcribe_page.cpp"
