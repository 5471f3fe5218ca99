#pragma once
// The common part of the two language pickers: the field (its label, arrow,
// border and open glow), the open flag, the list layer on the window's
// overlay (a tap catcher that closes the list without a report, holding the
// panel), the language rows, and the first report: once per picker, on the
// first turn of the event loop after it is first shown. A picker that is
// never shown never reports. UI thread only; never blocks.

#include <QPointer>

#include <functional>
#include <optional>

#include "app/components/dropdown_field.h"
#include "app/models/language/trans_language.h"

class QScrollArea;
class QVBoxLayout;

class LanguageField : public DropdownField {
    Q_OBJECT
public:
    static constexpr int kFieldHeight = 32;
    static constexpr int kPanelWidth = 220;
    static constexpr int kRowHeight = 28;
    static constexpr int kRowGap = 2;
    static constexpr int kPanelTopPadding = 6;
    static constexpr int kPanelBottomPadding = 4;
    static constexpr int kPanelSidePadding = 6;
    // What the panel's shadow needs beyond its edge.
    static constexpr int kShadowRoom = 12;

    using OnChanged = std::function<void(const TransLanguage&)>;

    ~LanguageField() override;

    const std::optional<TransLanguage>& currentSelectedLanguage() const { return m_current; }
    int fieldWidth() const { return box().width(); }
    // The panel inside the list layer, or null.
    QWidget* panel() const;

    // A pick from the list: becomes current, the list closes, then it is reported.
    void choose(const TransLanguage& language);
    // What a reader calls the field (its caption); its value is the
    // language. Without one the language is its name too.
    void setLabel(const QString& label);

protected:
    LanguageField(int fieldWidth, std::optional<TransLanguage> initial, OnChanged onChanged, QWidget* parent);

    // Fills the panel of a list that is opening; answers the panel's
    // geometry relative to this widget (the height already clamped).
    virtual QRect buildPanel(QWidget* panel) = 0;
    // Rebuilds the open panel in place (a tab change).
    void rebuildPanel();
    // A row of `language`, painted as current when it is the current one.
    QWidget* makeRow(const TransLanguage& language, QWidget* parent);
    // Rows of `languages` in a scroll area whose bar is always shown.
    QScrollArea* makeScrolledRows(const std::vector<TransLanguage>& languages, QWidget* parent);
    // The window's height and this field's top in the window's coordinates.
    int windowHeight() const;
    int fieldTopInWindow() const;
    virtual bool isCurrentRow(const TransLanguage& language) const;
    // Whether the panel has the thin grey outline.
    virtual bool bordered() const { return false; }

    void fillList(QWidget* layer) override;
    void moveHighlight(int step) override;
    void chooseHighlighted() override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void describe();
    std::optional<TransLanguage> m_current;
    QString m_label;
    OnChanged m_onChanged;
    bool m_firstShown = false;
    QPointer<QWidget> m_panel;
};
