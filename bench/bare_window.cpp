// The reference for the whole-program benchmarks: a bare Qt window of the
// host window's size (1100 x 668, frameless) that does nothing but show.
// Its title is the first argument, so a benchmark can find it on screen.
//
// With `--marquee` as the second argument it also moves two strips of
// 24 px, as the home cards' chip rows, one whole pixel every 25 ms (40 px/s)
// in the same frame, each painting a ready picture: the least a Qt window
// can spend on that motion, the floor the home page's marquee is held to.
// With `--band` it instead repaints one band of 800 x 24 px, the bars of the
// live page's toolbar waveform, every 20 ms as that page does, each frame a
// ready picture moved half a pixel: the floor of the live page's redraw.
// `--band-text` adds what the live transcription page shows above the band:
// the recognised text in a bare text view, at the moments the cloud
// simulator sends it (a result each second, every third final): a partial
// result replaces the open line, a final one closes it, and the view
// follows the end.
// Both copy their frames to the X server as the host does (QT_XCB_NO_MITSHM).

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QWidget>

#include <cstring>
#include <vector>

namespace {

class BareStrip : public QWidget {
public:
    explicit BareStrip(QWidget* parent, int rowWidth = 700) : QWidget(parent), m_row(rowWidth, 24) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        m_row.fill(Qt::transparent);
        QPainter p(&m_row);
        p.setRenderHint(QPainter::Antialiasing);
        for (int x = 0; x < m_row.width(); x += 90) {
            p.setBrush(QColor(0xCB, 0xE5, 0xFF));
            p.setPen(Qt::NoPen);
            p.drawRoundedRect(x, 0, 82, 24, 3, 3);
            p.setPen(QColor(0, 10, 22, 153));
            p.drawText(QRect(x, 0, 82, 24), Qt::AlignCenter, QStringLiteral("实时转写"));
        }
    }
    // `halves` counts half pixels: a band moves half a pixel a step, drawn
    // from one of two ready pictures a half pixel apart.
    void step(bool halves) {
        m_offset = (m_offset + 1) % (halves ? 700 : 350);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        if (m_halves)
            p.drawPixmap(-m_offset / 2, 0, m_offset % 2 ? m_shifted : m_row);
        else
            p.drawPixmap(-m_offset, 0, m_row);
    }

public:
    void useHalves() {
        m_halves = true;
        m_shifted = m_row.copy();
        m_shifted.fill(Qt::transparent);
        QPainter p(&m_shifted);
        p.drawPixmap(QPointF(0.5, 0), m_row);
    }

private:
    QPixmap m_row;
    QPixmap m_shifted;
    bool m_halves = false;
    int m_offset = 0;
};

// The recognised text as the simulator's results bring it: "w1", "w2", …
// one a second, the third of each run final.
class BareTranscript : public QPlainTextEdit {
public:
    explicit BareTranscript(QWidget* parent) : QPlainTextEdit(parent) {
        setReadOnly(true);
        setFrameShape(QFrame::NoFrame);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    void result() {
        ++m_results;
        const QString word = QStringLiteral("w%1").arg(m_results);
        if (m_open) {
            QTextCursor c(document()->lastBlock());  // at the line's start
            c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            c.insertText(word);
        } else {
            appendPlainText(word);
        }
        m_open = m_results % 3 != 0;
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    }

private:
    int m_results = 0;
    bool m_open = false;  // the last line is a partial result
};

}  // namespace

int main(int argc, char** argv) {
    const bool marquee = argc > 2 && std::strcmp(argv[2], "--marquee") == 0;
    const bool withText = argc > 2 && std::strcmp(argv[2], "--band-text") == 0;
    const bool band = withText || (argc > 2 && std::strcmp(argv[2], "--band") == 0);
    if ((marquee || band) && !qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("bare"));
    window.setWindowFlag(Qt::FramelessWindowHint);
    window.resize(1100, 668);
    std::vector<BareStrip*> strips;
    QTimer tick;
    if (marquee) {
        for (int i = 0; i < 2; ++i) {
            strips.push_back(new BareStrip(&window));
            strips.back()->setGeometry(40 + 520 * i, 300, 460, 24);
        }
        tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick, &QTimer::timeout, [&strips] {
            for (BareStrip* s : strips) s->step(false);
        });
        tick.start(25);
    }
    if (band) {
        strips.push_back(new BareStrip(&window, 1200));
        strips.back()->setGeometry(40, 600, 800, 24);
        strips.back()->useHalves();
        tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick, &QTimer::timeout, [&strips] { strips.front()->step(true); });
        tick.start(20);
    }
    QTimer results;
    if (withText) {
        auto* text = new BareTranscript(&window);
        text->setGeometry(40, 60, 1020, 520);
        QObject::connect(&results, &QTimer::timeout, text, &BareTranscript::result);
        results.start(1000);
    }
    window.show();
    return app.exec();
}
