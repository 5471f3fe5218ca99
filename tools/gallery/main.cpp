// gallery: renders every shared control and dialog of the component into
// PNG files, one scene per file, in a 1100 × 668 window like the main one.
//     gallery <output-folder>
// Run it offscreen (QT_QPA_PLATFORM=offscreen) or under Xvfb. Time comes
// from a fake clock, so tooltips show at once and toasts stay put.
// The scenes are grouped by family, a file each; gallery.h holds what they
// share.

#include <QApplication>
#include <QDir>
#include <QTextStream>

#include "app/components/component_style.h"
#include "app/config/theme_util.h"
#include "app/framework/registry.h"
#include "tools/gallery/gallery.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        QTextStream(stderr) << "usage: gallery <output-folder>\n";
        return 2;
    }
    if (!QDir().mkpath(args[1])) {
        QTextStream(stderr) << "cannot create " << args[1] << '\n';
        return 1;
    }
    ThemeUtil::buildTheme();
    // The layouts are looked at with each CJK font a desktop may have.
    ComponentStyle::preferCjkFamily(qEnvironmentVariable("SV_GALLERY_CJK_FONT"));
    gallery::Gallery g(args[1]);
    gallery::controlScenes(g);
    gallery::dialogScenes(g);
    gallery::waveformScenes(g);
    gallery::homeCardScenes(g);
    gallery::transcriptScenes(g);
    gallery::fileLibraryScenes(g);
    gallery::settingsScenes(g);
    // Controllers go on the event loop, which has no later turn here: the
    // last ones (the settings pages') must go before the process ends.
    fw::Registry::instance().clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return g.failures() == 0 ? 0 : 1;
}
