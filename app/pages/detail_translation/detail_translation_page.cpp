/*
 * Lays out a translation project as two columns of equal stretch with a thin line between them,
 * the source on the left and its translation on the right. The constructor registers the
 * controller with the current route's argument, and buildTranscript then reads that controller's
 * state to decide, for each column separately, between a list and a notice.
 */
#include "app/pages/detail_translation/detail_translation_page.h"

#include <QHBoxLayout>

#include "app/components/transcript/transcript_view.h"
#include "app/config/style/review_style.h"
#include "app/framework/registry.h"
#include "app/framework/router.h"
#include "app/pages/detail_translation/detail_translation_logic.h"

// The route argument is read right here, so the page has to be built while its own route is the
// current one.
DetailTranslationPage::DetailTranslationPage(QWidget* parent)
    : ReviewPage("detailTranslationPage",
                 fw::Registry::instance().put(
                     std::make_unique<DetailTranslationLogic>(fw::Router::instance().currentArgument())),
                 parent) {}

QWidget* DetailTranslationPage::buildTranscript() {
    auto& s = logic()->reviewState();
    auto row = new QWidget;
    auto layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (s.transcriptFiles.unreadable()) {
        layout->addWidget(unreadableNotice(false), 1);
    } else {
        auto source = new TranscribeView(s.fontSizeMode(), s.projectInfo, true);
        source->setObjectName("reviewTranscript");
        layout->addWidget(framedList(source, s.fontSizeMode), 1);
    }
    auto separator = new QWidget;
    separator->setObjectName("reviewSeparator");
    separator->setFixedSize(1, 540);
    separator->setAttribute(Qt::WA_StyledBackground);
    separator->setStyleSheet(QStringLiteral("#reviewSeparator { background: %1; border-radius: 0; }")
                                 .arg(review_style::kColumnSeparatorCss));
    layout->addWidget(separator, 0, Qt::AlignTop);
    // The downcast holds because the constructor gave the base class a DetailTranslationLogic,
    // whose state is created as a DetailTranslationState.
    const auto& translationFiles = static_cast<const DetailTranslationState&>(s).translationFiles;
    if (translationFiles.unreadable()) {
        layout->addWidget(unreadableNotice(true), 1);
    } else {
        auto translation = new TranslationView(s.fontSizeMode(), true);
        translation->setObjectName("reviewTranslation");
        layout->addWidget(framedList(translation, s.fontSizeMode), 1);
    }
    return row;
}

#include "moc_detail_translation_page.cpp"
