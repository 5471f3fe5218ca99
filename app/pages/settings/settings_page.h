#pragma once
// The settings page ("/settings"): six sections in one scrolling column
// (account, transfer, help, feedback, software update, about) and a small
// navigator floating at the top right that highlights the section being read
// and scrolls to a section when its name is tapped. It registers its
// SettingsLogic when built, unless one is registered (the update notice may
// have done so), and shows that controller's values. Fonts follow the window
// scale of ScaleController; the page rebuilds when it changes. UI thread
// only; never blocks.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <vector>

#include "app/components/clickable.h"
#include "app/pages/settings/settings_logic.h"

class QScrollArea;
class QVariantAnimation;
class QVBoxLayout;
class SettingsNavigator;

class SettingsPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDividerWidth = 666;
    static constexpr int kNavigatorTop = 32;
    static constexpr int kNavigatorRight = 121;
    static constexpr int kScrollMs = 200;

    explicit SettingsPage(QWidget* parent = nullptr);
    ~SettingsPage() override;

    SettingsLogic* logic() const { return m_logic; }
    // The six section names, in order.
    static const QStringList& sectionNames();
    QString currentSection() const { return m_current; }
    QWidget* section(const QString& name) const;
    QScrollArea* scrollArea() const { return m_scroll; }
    SettingsNavigator* navigator() const { return m_navigator; }
    bool isScrollingToSection() const { return m_scrollingToSection; }

    void _updateCurrentSection();
    void _scrollToSection(const QString& name);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void build();
    QWidget* accountSection();
    QWidget* transferSection();
    QWidget* helpSection();
    QWidget* feedbackSection();
    QWidget* updateSection();
    QWidget* aboutSection();
    QWidget* sectionWidget(const QString& title, QWidget* body, int gap);
    // A section's switch: the box, its bold title (named `titleName`) and a
    // grey note under it, indented to the title.
    void addSwitchRow(QVBoxLayout* column, QWidget* body, QWidget* box, const QString& title, const char* titleName,
                      const QString& note);
    void fillAccount(QWidget* body);
    // Tab follows the column top to bottom, then the navigator; a part
    // rebuilt later (the account on new member data, the version row)
    // would otherwise come last.
    void orderTabStops();
    void fillVersionRow(QWidget* row);
    void signOut();
    void openUpdateWindow();
    void setCurrent(const QString& name);
    void placeNavigator();
    int px(int logical) const;

    QPointer<SettingsLogic> m_logic;
    double m_scale = 1.0;
    QScrollArea* m_scroll = nullptr;
    SettingsNavigator* m_navigator = nullptr;
    QVariantAnimation* m_animation = nullptr;
    std::vector<std::pair<QString, QWidget*>> m_sections;
    QString m_current;
    bool m_scrollingToSection = false;
    int m_scaleListener = 0;
};

// The navigator: one tappable row per section, a 2 × 26 bar (scaled) and the
// name in 12-px text, in the highlight colour for the current section.
class SettingsNavigator : public QWidget {
    Q_OBJECT
public:
    SettingsNavigator(const QStringList& names, double scale, std::function<void(const QString&)> onTap,
                      QWidget* parent = nullptr);
    void setCurrent(const QString& name);
    QString current() const { return m_current; }
    QWidget* entry(const QString& name) const;

private:
    void restyle();
    std::vector<std::pair<QString, QWidget*>> m_entries;
    QString m_current;
    double m_scale;
};

// A text that acts as a link: 14-px text in the link colour, #2F91EC while
// hovered, no pressed look; a click runs the action.
class SettingsLink : public QWidget {
    Q_OBJECT
public:
    SettingsLink(const QString& text, std::function<void()> onClick, int pixelSize = 14, QWidget* parent = nullptr);
    QString text() const;
    bool isHovered() const { return m_pointer.isOver(); }
    // Off: the text keeps the colour its owner gives it, hovered or not (a
    // navigator entry, coloured by whether it is current).
    void setTintsOnHover(bool tints) { m_tintsOnHover = tints; }

private:
    void restyle();
    class QLabel* m_label;
    bool m_tintsOnHover = true;
    Clickable m_pointer;
};
