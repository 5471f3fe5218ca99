#pragma once
// The playback row of both review pages: the position slider (whole
// seconds; a click jumps to the clicked second), the time text, the speed
// button with its menu, and 15 s back, play or pause, 15 s forward. It
// reads and drives the page's ReviewLogic; the slider never seeks from the
// position updates it shows. UI thread only; never blocks.

#include <QPointer>
#include <QSlider>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "app/components/clickable.h"

class QLabel;
class QHBoxLayout;
class AssetImage;
class ReviewLogic;

class PlaybackToolbar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMenuWidth = 96;
    static constexpr int kMenuHeight = 216;

    explicit PlaybackToolbar(ReviewLogic* logic, QWidget* parent = nullptr);
    ~PlaybackToolbar() override;

    QSlider* slider() const { return m_slider; }
    QLabel* timeText() const { return m_time; }
    // The speed button (the page state's speedButtonKey).
    QWidget* speedButton() const { return m_speedButton; }
    AssetImage* speedImage() const { return m_speedImage; }
    QWidget* playButton() const { return m_playButton; }
    // The open speed menu's overlay entry (speedMenuEntry), or null.
    QWidget* speedMenuEntry() const { return m_speedMenu.data(); }

    // Opens the menu at the button (above it, or below near the top); a
    // press while it is open closes it.
    void showSpeedOverlay();
    void closeSpeedOverlay();
    // The menu's top-left in the window for a button at `button` (window
    // coordinates).
    static QPoint speedMenuPlace(const QRect& button);

private:
    void rebuildPlayButton(bool playing);
    void updateSpeedButton();

    QPointer<ReviewLogic> m_logic;
    QSlider* m_slider = nullptr;
    QLabel* m_time = nullptr;
    QWidget* m_speedButton = nullptr;
    std::unique_ptr<Clickable> m_speedPointer;  // a press opens or closes the menu
    AssetImage* m_speedImage = nullptr;
    QHBoxLayout* m_playSlot = nullptr;
    QWidget* m_playButton = nullptr;
    QPointer<QWidget> m_speedMenu;
    // What the time text shows: the whole second and the project's duration.
    qint64 m_shownSecond = -1;
    std::optional<qint64> m_shownDuration;
};

// One entry of the speed menu: the speed text with "X", blue on pale blue
// when selected, a grey field under the pointer otherwise.
class SpeedMenuItem : public QWidget {
    Q_OBJECT
public:
    SpeedMenuItem(double rate, bool isSelected, std::function<void()> onTap, QWidget* parent = nullptr);
    double rate() const { return m_rate; }
    bool isSelected() const { return m_isSelected; }
    bool isHovered() const { return m_pointer.isOver(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    // Up and Down move to the neighbouring rate.
    void keyPressEvent(QKeyEvent* event) override;

private:
    double m_rate;
    bool m_isSelected;
    Clickable m_pointer;
};
