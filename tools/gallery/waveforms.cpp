// The live waveform in its two boxes, fed a scripted rising and falling
// voice.

#include <cmath>
#include <cstdint>

#include "app/framework/registry.h"
#include "app/services/audio/audio_service.h"
#include "app/services/audio/waveform_painter.h"
#include "app/utils/event_util.h"
#include "tools/gallery/gallery.h"
#include "tools/gallery/gallery_style.h"

using gallery::Gallery;

namespace {

// A white box, optionally with a thin border, that the waveform fills.
class WaveformBox : public QWidget {
public:
    WaveformBox(bool border, QWidget* parent) : QWidget(parent), m_border(border) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), gallery_style::kWaveformBox);
        if (!m_border) return;
        p.setPen(QPen(gallery_style::kWaveformBoxBorder, 1));
        p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }

private:
    bool m_border;
};

// A PCM buffer whose peak is `level` of full scale.
QByteArray pcmWithPeak(double level) {
    const auto sample = static_cast<int16_t>(level * 32767);
    QByteArray pcm(640, '\0');
    pcm[0] = char(sample & 0xff);
    pcm[1] = char((sample >> 8) & 0xff);
    return pcm;
}

void waveforms(Gallery& g) {
    struct Scene {
        const char* name;
        QSize size;
        double maxBar, minBar, spacing;
        bool border;
    };
    const Scene scenes[] = {{"waveform_toolbar", {600, 32}, 20, 1, 6, true},
                            {"waveform_body", {1000, 240}, 208, 8, 8, false}};
    for (const Scene& s : scenes) {
        g.page();
        auto* box = g.place(new WaveformBox(s.border, nullptr), 40, 40);
        box->resize(s.size);
        auto* view = new WaveformPainterView(s.maxBar, s.minBar, s.spacing, box);
        view->setBackdrop(gallery_style::kWaveformBox);
        view->setGeometry(box->rect());
        view->show();
        // A rising and falling voice over 70 slots, then 8 silent ones.
        for (int slot = 0; slot < 78; ++slot) {
            const double phase = slot < 70 ? std::sin(3.14159265 * slot / 70.0) : 0.0;
            const double level = phase * (0.55 + 0.45 * std::abs(std::sin(slot * 0.9)));
            EventUtil::publishEvent(PcmDataEvent{pcmWithPeak(level * level)});
            Gallery::flush();
            g.advance(waveform::kTickMs * 16);
        }
        g.advance(waveform::kTickMs * 5);  // part way into a slot
        g.saveWidget(s.name, box);
        fw::Registry::instance().remove<WaveformPainterLogic>();
        EventUtil::clearLastEventsForTesting();
    }
}

}  // namespace

void gallery::waveformScenes(Gallery& g) { waveforms(g); }
