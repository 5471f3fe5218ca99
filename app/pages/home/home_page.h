#pragma once
// The home page ("/home"): on a rounded panel in the theme's scaffold
// colour, the connect-the-recorder notice while no recorder is connected,
// otherwise the home device card, the places of the two feature cards and
// the device illustration in a row that scrolls sideways when the window is
// too narrow; the usage-guide button at the top right. It registers its
// HomeLogic (or takes the registered one) when built. UI thread only; never
// blocks.

#include <QPointer>
#include <QWidget>

#include "app/components/dialog_utils.h"
#include "app/pages/home/home_logic.h"

class QStackedWidget;

class HomePage : public QWidget {
    Q_OBJECT
public:
    // The feature cards' places; the cards exist only while the card area
    // shows (built when a recorder connects, gone with the notice).
    static constexpr QSize kFeatureCardSize{268, 362};
    static constexpr QSize kUsageGuideSize{88, 32};
    static constexpr int kUsageGuideMargin = 24;

    explicit HomePage(QWidget* parent = nullptr);

    HomeLogic* logic() const { return m_logic; }
    QWidget* connectNotice() const { return m_notice; }
    QWidget* cardArea() const { return m_cards; }
    // The two feature cards, null while the notice shows.
    QWidget* transcribeCard() const { return m_transcribeCard; }
    QWidget* translationCard() const { return m_translationCard; }
    // Which of the two shows now.
    bool showsCards() const;

    // The usage guide's body comes with the settings subsystem, handed over
    // once by the component's wiring (app/main); until it is set, the button
    // reports its event and logs that there is no guide. An empty factory
    // takes it back.
    static void setUserGuideBody(DialogUtils::BodyFactory body);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildNotice();
    QWidget* buildCards();
    void openUsageGuide();
    void showCards(bool connected);
    void orderTabStops();

    QPointer<HomeLogic> m_logic;
    QStackedWidget* m_stack;
    QWidget* m_notice;
    QWidget* m_cards;
    QWidget* m_usageGuide;
    QWidget* m_transcribeSlot = nullptr;
    QWidget* m_translationSlot = nullptr;
    QPointer<QWidget> m_transcribeCard;
    QPointer<QWidget> m_translationCard;
};
