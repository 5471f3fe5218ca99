// The transcript lists, each alone on the white body panel of a session
// page: live on both themes, a stored review, three font sizes and a
// right-to-left paragraph.

#include <memory>
#include <optional>
#include <vector>

#include "app/components/transcript/transcript_view.h"
#include "app/config/theme_util.h"
#include "app/framework/registry.h"
#include "app/framework/task.h"
#include "tools/gallery/gallery.h"
#include "tools/gallery/gallery_style.h"

using gallery::Gallery;
using gallery::ThemedPage;

namespace {

// The white body panel of a session or review page, the transcript view
// inside its 24 px padding.
class BodyPanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The corners outside the 12 px radius stay unpainted and show the page behind. There is no
    // pen, so the panel has no outline. Its colour is looked up in the theme at each paint and
    // does not depend on the background passed to panel().
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(ThemeUtil::getColor(ThemeColor::record_record_body_background));
        p.drawRoundedRect(QRectF(rect()), 12, 12);
    }
};

// Builds one recognition result with the whole text as a single word. A final result has type 0
// and an interim one type 1; the word's wp is "g" at a line end and "n" elsewhere. Each result
// spans 2000 ms: with final and lineEnd true and bg 4000 it gets type 0, ed 6000 and wp "g".
AstResultResponse recognised(const QString& text, bool final, bool lineEnd, qint64 bg) {
    AstResultResponse r;
    r.type = final ? 0 : 1;
    r.bg = bg;
    r.ed = bg + 2000;
    AstStructCwResponse word;
    word.w = text;
    word.wp = lineEnd ? "g" : "n";
    r.ws = std::vector<AstStructWsResponse>{AstStructWsResponse{{word}, 0, 0}};
    return r;
}

// The loops below count to 6 by hand, so a change in the number of lines must be made there too.
// The lines chosen to end a paragraph are also picked by index.
const QString kMeeting[] = {
    "大家好，今天的会议主要讨论下个季度的产品计划。",
    "首先，我们回顾一下上个季度的销售数据，整体增长了百分之十二，其中线上渠道的表现最为突出。",
    "其次是新产品的研发进度，目前硬件部分已经完成了第二轮样机测试，",
    "软件部分还需要两周时间完成联调。",
    "最后，关于市场推广的预算，我们需要在本周五之前确定具体的分配方案。",
    "接下来请各部门负责人分别汇报一下各自的工作安排和遇到的问题。",
};

// Each scene registers its logic, builds a panel, places a view in it and ends with finish(),
// which saves the picture and removes the logic. A new scene must keep to this, or the next one
// starts with old state in the registry.
class TranscriptScenes {
public:
    explicit TranscriptScenes(Gallery& g) : m_g(g) {}

    void all() {
        // getThemeData() returns a pair with the light theme first and the dark one second. Only
        // the page colour is taken from it here; the theme mode itself is not switched.
        live("transcript_live_light", ThemeUtil::getThemeData().first.scaffoldBackground);
        live("transcript_live_dark", ThemeUtil::getThemeData().second.scaffoldBackground);
        review();
        const std::pair<const char*, FontSizeMode> sizes[] = {{"transcript_font_small", FontSizeMode::small},
                                                              {"transcript_font_medium", FontSizeMode::medium},
                                                              {"transcript_font_large", FontSizeMode::large}};
        for (const auto& [name, mode] : sizes) fontSize(name, mode);
        rightToLeft();
    }

private:
    // The page with its panel; the view goes into the panel's padding.
    QWidget* panel(QColor background) {
        // This deletes the page of the last scene with the panel and view on it, so pointers to
        // them must not be kept between scenes.
        QWidget* page = m_g.page();
        auto* themed = new ThemedPage(background, page);
        themed->setGeometry(page->rect());
        themed->show();
        auto* body = new BodyPanel(themed);
        // In the 1100 × 668 window this leaves 50 px at the left and right and 64 px above and
        // below.
        body->setGeometry(50, 64, 1000, 540);
        body->show();
        return body;
    }
    template <typename View>
    View* place(View* view, QWidget* body) {
        // The view is created without a parent; from here the panel owns it. setParent() hides a
        // widget, so show() has to follow it.
        view->setParent(body);
        // The 1000 × 540 panel leaves 952 × 492 for the view.
        view->setGeometry(body->rect().adjusted(24, 24, -24, -24));
        view->show();
        Gallery::flush();
        return view;
    }
    void finish(const QString& name) {
        // The clock must move before the save, which handles events but does not advance time.
        m_g.advance(1000);  // scrolls and animations come to rest
        Gallery::flush();
        m_g.save(name);
        // A scene registers only one of the two, and removing both spares finish() from knowing
        // which. The flush afterwards lets the removed logic be deleted before the next scene
        // registers its own.
        fw::Registry::instance().remove<TranscribeLogic>();
        fw::Registry::instance().remove<TranslationLogic>();
        Gallery::flush();
    }

    void live(const QString& name, QColor background) {
        // The view is not handed the logic, so the logic is registered before the view is built.
        // The registry owns it; the pointer is good until finish() removes it.
        auto* logic = fw::Registry::instance().putPermanent(std::make_unique<TranscribeLogic>());
        QWidget* body = panel(background);
        place(new TranscribeView(FontSizeMode::small, std::nullopt, false), body);
        qint64 at = 0;
        for (int i = 0; i < 6; ++i) {
            const QString& text = kMeeting[i];
            logic->handleAstTranscribeStructEvent(recognised(text.left(text.size() / 2), false, false, at), "zh");
            logic->handleAstTranscribeStructEvent(recognised(text, true, i == 1 || i == 3, at), "zh");
            at += 4000;
        }
        // This result is never made final, so the picture also shows text still being recognised.
        // It starts at 6 × 4000 = 24000 ms.
        logic->handleAstTranscribeStructEvent(recognised("好的，那我先来说一下市场部这边的", false, false, at), "zh");
        finish(name);
    }

    void review() {
        auto* logic = fw::Registry::instance().putPermanent(std::make_unique<TranscribeLogic>());
        std::vector<tovmar::Segment> stored;
        qint64 at = 0;
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < 6; ++i) {
                tovmar::Segment s;
                s.insert = kMeeting[i] + (i == 2 || i == 5 ? "\n" : "");
                s.attributes.shorthandStart = at;
                s.attributes.color = "#0571E7";  // stored colours are not drawn
                stored.push_back(s);
                at += 4000;
            }
        }
        logic->handleSegmentsStructEvent(stored);
        quarn::ProjectInfo project;
        project.fileId = "gallery";
        project.scene = "transcribe";
        place(new TranscribeView(FontSizeMode::small, project, true), panel(gallery_style::kStage));
        // The scroll starts once the view is placed, and the second that finish() adds to the
        // clock lets it come to rest before the save.
        fw::startTask(logic->scrollToSegment(4), "gallery");
        finish("transcript_review");
    }

    void fontSize(const QString& name, FontSizeMode mode) {
        auto* logic = fw::Registry::instance().putPermanent(std::make_unique<TranscribeLogic>());
        QString text;
        // Whole lines are added in turn until there are at least 500 characters, and the cut below
        // makes it exactly 500. All sizes thus show the same text.
        for (int i = 0; text.size() < 500; ++i) text += kMeeting[i % 6];
        tovmar::Segment s;
        s.insert = text.left(500);
        logic->handleSegmentsStructEvent({s});
        place(new TranscribeView(mode, std::nullopt, false), panel(gallery_style::kStage));
        finish(name);
    }

    void rightToLeft() {
        auto* logic = fw::Registry::instance().putPermanent(std::make_unique<TranslationLogic>());
        tovmar::Segment arabic;
        // The line break ends the Arabic paragraph, so the English one starts on its own line and
        // both directions appear in one picture.
        arabic.insert = u"مرحبا بكم في اجتماع اليوم.\n"_qs;
        arabic.attributes.shorthandLanguage = "ar";
        tovmar::Segment english;
        english.insert = "Welcome to today's meeting.";
        english.attributes.shorthandLanguage = "en";
        logic->handleTranslationStructEvent({arabic, english});
        place(new TranslationView(FontSizeMode::medium, false), panel(gallery_style::kStage));
        finish("translation_rtl");
    }

    Gallery& m_g;
};

}  // namespace

void gallery::transcriptScenes(Gallery& g) { TranscriptScenes(g).all(); }
