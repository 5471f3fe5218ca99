#pragma once
// CommonDropdown: a 220 × 32 selection field whose list opens in the window's
// overlay 38 below the field's top and follows it. A click on the field
// toggles the list; a choice or a tap outside closes it; the list goes with
// the field. The field keeps only its selection (from the initial value),
// open and hover state. UI thread only; never blocks. An initial value that
// matches no item shows an empty field (no icon, no label) and no item is
// drawn as selected.

#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include "app/components/dropdown_field.h"

struct DropdownItem {
    QString value;
    QString label;
    QString icon;
    QString selectedIcon;
};

class CommonDropdown : public DropdownField {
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
    QString hoveredValue() const { return m_hoveredValue; }
    void setHoveredValue(const QString& value);

    void choose(const DropdownItem& item);
    void close() override;
    // What a screen reader calls the field (its value is said with it);
    // without one the field is named by its value.
    void setLabel(const QString& label);

protected:
    void fillList(QWidget* layer) override;
    void moveHighlight(int step) override;
    void chooseHighlighted() override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<DropdownItem> m_items;
    QString m_selected;
    std::function<void(const DropdownItem&)> m_onChanged;
    QString m_hoveredValue;
    QString m_label;
    void describe();
};
