#pragma once
// CommonDropdown: a 220 × 32 selection field whose list opens in the window's
// overlay 38 below the field's top and follows it. A click on the field
// toggles the list; a choice or a tap outside closes it; the list goes with
// the field. The field keeps only its selection (from the initial value),
// open and hover state. UI thread only; never blocks. An initial value that
// matches no item shows an empty field (no icon, no label) and no item is
// drawn as selected.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

struct DropdownItem {
    QString value;
    QString label;
    QString icon;
    QString selectedIcon;
};

class CommonDropdown : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kFieldSize{220, 32};
    static constexpr int kListOffset = 38;
    static constexpr int kListMaxHeight = 72;
    static constexpr int kRowHeight = 28;
    static constexpr int kRowGap = 2;

    CommonDropdown(std::vector<DropdownItem> items, const QString& initialValue,
                   std::function<void(const DropdownItem&)> onChanged, QWidget* parent = nullptr);
    ~CommonDropdown() override;

    QString selectedValue() const { return m_selected; }
    // The first item whose value is the selected value.
    std::optional<DropdownItem> selectedItem() const;
    bool isOpen() const { return m_open; }
    bool isHovered() const { return m_hovered; }
    QString hoveredValue() const { return m_hoveredValue; }
    void setHoveredValue(const QString& value);
    // The open list layer (catcher with the panel), or null.
    QWidget* listLayer() const { return m_list; }
    QString arrowImage() const;

    void choose(const DropdownItem& item);
    void close();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void open();
    void removeList();

    std::vector<DropdownItem> m_items;
    QString m_selected;
    std::function<void(const DropdownItem&)> m_onChanged;
    bool m_open = false;
    bool m_hovered = false;
    QString m_hoveredValue;
    QPointer<QWidget> m_list;
};
