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
// With `--text` it shows what the sign-in page's first frame needs of Qt: a
// label "Sign in 登录" (a Latin and a CJK font), a line edit and a button,
// the start-up benchmark's floor for a window with text.
//
// With `--scroll COUNT X,Y,W,H` it shows a plain list of COUNT lines (the
// review's long transcript: "第N句话，…", one a line) at that place and size
// and plays it as the review follows its playback: every 1.18 s the next
// line becomes current and the list scrolls one line in 300 ms (ease in and
// out, a frame every 16 ms) until its end: the floor of a review playing.
//
//
// `--band-text` adds what the live transcription page shows above the band:
// the recognised text in a bare text view, at the moments the cloud
// simulator sends it (a result each second, every third final): a partial
// result replaces the open line, a final one closes it, and the view
// follows the end.
//
// All but the plain window copy their frames to the X server as the host
// does (QT_XCB_NO_MITSHM).

#include <QApplication>
#include <QEasingCurve>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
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

// The review's floor: a bare QListWidget that follows a playhead.
void playList(QWidget* window, int count, const QRect& geometry) {
    auto* list = new QListWidget(window);
    list->setGeometry(geometry);
    list->setUniformItemSizes(true);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setFrameShape(QFrame::NoFrame);
    for (int i = 0; i < count; ++i) list->addItem(QStringLiteral("第%1句话，会议记录里说到这里为止了。").arg(i));
    auto* follow = new QVariantAnimation(list);
    follow->setDuration(300);
    follow->setEasingCurve(QEasingCurve::InOutCubic);
    QObject::connect(follow, &QVariantAnimation::valueChanged, list,
                     [list](const QVariant& value) { list->verticalScrollBar()->setValue(value.toInt()); });
    auto* piece = new QTimer(list);
    piece->setTimerType(Qt::PreciseTimer);
    QObject::connect(piece, &QTimer::timeout, list, [list, follow] {
        // A list that fits goes round, as a short transcript's highlight
        // goes on through the pieces of its few paragraphs.
        const int next = (list->currentRow() + 1) % list->count();
        list->setCurrentRow(next, QItemSelectionModel::ClearAndSelect);
        // The current line stands a tenth down the view, as the review keeps it.
        const QRect line = list->visualItemRect(list->item(next));
        QScrollBar* bar = list->verticalScrollBar();
        const int target = std::clamp(bar->value() + line.top() - list->viewport()->height() / 10, 0, bar->maximum());
        if (target == bar->value()) return;
        follow->stop();
        follow->setStartValue(bar->value());
        follow->setEndValue(target);
        follow->start();
    });
    piece->start(1180);
}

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
    const bool text = argc > 2 && std::strcmp(argv[2], "--text") == 0;
    const bool scroll = argc > 4 && std::strcmp(argv[2], "--scroll") == 0;
    if ((marquee || band || scroll || text) && !qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");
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
    if (text) {
        auto* layout = new QVBoxLayout(&window);
        layout->addStretch();
        layout->addWidget(new QLabel(QStringLiteral("Sign in 登录")), 0, Qt::AlignHCenter);
        auto* phone = new QLineEdit;
        phone->setFixedWidth(320);
        layout->addWidget(phone, 0, Qt::AlignHCenter);
        layout->addWidget(new QPushButton(QStringLiteral("Sign in")), 0, Qt::AlignHCenter);
        layout->addStretch();
    }
    if (scroll) {
        const QStringList place = QString::fromLatin1(argv[4]).split(',');
        playList(&window, std::atoi(argv[3]),
                 QRect(place.value(0).toInt(), place.value(1).toInt(), place.value(2).toInt(), place.value(3).toInt()));
    }
    QTimer results;
    if (withText) {
        auto* transcript = new BareTranscript(&window);
        transcript->setGeometry(40, 60, 1020, 520);
        QObject::connect(&results, &QTimer::timeout, transcript, &BareTranscript::result);
        results.start(1000);
    }
    window.show();
    return app.exec();
}
