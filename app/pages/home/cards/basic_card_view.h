#pragma once
// The home feature cards. BasicCardView is the common frame (268 × 362,
// white, 12 px corners, the background picture along its top, a selected
// frame of #0571E7 for the card pressed last): the title with the start
// button, the chip line, the mode list, the language row and the real-time
// row, in a column that scrolls. TranscribeCard and TranslationCard supply
// their parts. Everything they show comes from the shared
// HomeBasicCardLogic, which the first card registers. A card checks for an
// automatic restart when it is built; the restart's 1 s timer belongs to the
// card, so a card that goes (leaving "/home", the recorder removed) takes
// the pending restart with it. UI thread only; never blocks.

#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "app/framework/clock.h"
#include "app/pages/home/cards/auto_scroll_container.h"
#include "app/pages/home/cards/home_basic_card_logic.h"

class QVBoxLayout;
class QVariantAnimation;

class BasicCardView : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kSize{268, 362};
    static constexpr int kRestartDelayMs = 1000;
    static constexpr int kFrameFadeMs = 150;

    ~BasicCardView() override;

    CardType cardType() const { return m_type; }
    QString cardTypeName() const { return HomeBasicCardLogic::cardTypeName(m_type); }
    HomeBasicCardLogic* logic() const { return m_logic; }
    bool isSelected() const;
    // True while this card's automatic restart waits for its delay.
    bool restartPending() const { return m_restart && m_restart->isActive(); }
    AutoScrollContainer* marquee() const { return m_marquee; }
    QWidget* startButton() const { return m_start; }

protected:
    BasicCardView(CardType type, QWidget* parent);
    // Builds the frame; the subclasses call it at the end of their constructor.
    void build();

    virtual QWidget* buildTitle();
    virtual QString titleText() const = 0;
    // The chips of the chip line, built for `parent`.
    virtual std::vector<QWidget*> chips(QWidget* parent) const = 0;
    // The values whose change makes a new marquee, joined with "-".
    virtual QString marqueeKey() const = 0;
    // Observables the chip line shows (a change rebuilds the chips).
    virtual std::vector<fw::Observable<QString>*> chipTexts() const = 0;
    virtual QString languageCaption() const = 0;
    virtual QWidget* buildLanguageCheckbox() = 0;
    QWidget* buildMoreContainer();
    QWidget* buildModeList();
    QWidget* buildAssistantTitle();
    void refreshChipLine();

    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    CardType m_type;
    QPointer<HomeBasicCardLogic> m_logic;

private:
    QWidget* m_start = nullptr;
    QWidget* m_chipPlace = nullptr;
    QPointer<AutoScrollContainer> m_marquee;
    QString m_marqueeKey;
    std::unique_ptr<fw::ClockTimer> m_restart;
    // 0 idle … 1 selected: the frame's colour and width follow it.
    QVariantAnimation* m_frameFade = nullptr;
    // The white card with its background picture, drawn once per size: the
    // card repaints under its chip marquee for every pixel the row moves.
    QPixmap m_face;
};

class TranscribeCard : public BasicCardView {
    Q_OBJECT
public:
    explicit TranscribeCard(QWidget* parent = nullptr);

protected:
    QString titleText() const override;
    std::vector<QWidget*> chips(QWidget* parent) const override;
    QString marqueeKey() const override;
    std::vector<fw::Observable<QString>*> chipTexts() const override;
    QString languageCaption() const override;
    QWidget* buildLanguageCheckbox() override;
};

class TranslationCard : public BasicCardView {
    Q_OBJECT
public:
    explicit TranslationCard(QWidget* parent = nullptr);

protected:
    QString titleText() const override;
    std::vector<QWidget*> chips(QWidget* parent) const override;
    QString marqueeKey() const override;
    std::vector<fw::Observable<QString>*> chipTexts() const override;
    QString languageCaption() const override;
    QWidget* buildLanguageCheckbox() override;

private:
    void fillLanguageRow();
    QWidget* m_languageRow = nullptr;
};
