#pragma once
// TranscribeDropdown: the transcription-language picker. Its list opens 8
// below the field, right-aligned with it, 220 wide, sized for `visibleRows`
// rows, with the tabs "中文", "外语" and "民族语" over the rows of the tab
// shown. A tab click (or Left and Right in the open list) changes only the
// tab (nothing is reported); a row click
// picks the language, closes the list and reports it; a tap outside closes
// without a report. The tab stays, so the list reopens on it. The lists are
// taken from TransLanguageUtil once, when the picker is made. UI thread only.

#include <QStringList>

#include "app/components/language/language_field.h"

class TranscribeDropdown : public LanguageField {
    Q_OBJECT
public:
    static constexpr int kDefaultFieldWidth = 220;
    static constexpr int kTabWidth = 69;
    static constexpr int kTabHeight = 28;
    static inline const QStringList kTabs{"chinese", "foreign", "ethnic"};

    struct Lists {
        std::vector<TransLanguage> chinese, foreign, ethnic;
        static Lists fromUtil();
    };
    struct Selection {
        QString tab;
        std::optional<TransLanguage> language;  // none only when there is no Chinese language
    };
    // The language shown first and the tab the list opens on.
    static Selection initialSelection(const Lists& lists, const QString& group, const QString& code,
                                      std::optional<int> languageType);
    // The list's height for `visibleRows` rows (226 for 6, 346 for 10).
    static int listHeight(int visibleRows);
    // That height, clamped to the room below the field.
    static int panelHeight(int visibleRows, int windowHeight, int fieldBottom);

    TranscribeDropdown(const QString& group, const QString& code, std::optional<int> languageType, int visibleRows,
                       OnChanged onChanged, int fieldWidth = kDefaultFieldWidth, QWidget* parent = nullptr);
    // The same with lists of the caller's own.
    TranscribeDropdown(Lists lists, const QString& group, const QString& code, std::optional<int> languageType,
                       int visibleRows, OnChanged onChanged, int fieldWidth = kDefaultFieldWidth,
                       QWidget* parent = nullptr);

    QString shownTab() const { return m_tab; }
    QString hoveredTab() const { return m_hoveredTab; }
    void showTab(const QString& tab);
    void setHoveredTab(const QString& tab);

protected:
    QRect buildPanel(QWidget* panel) override;
    // Left and Right show the tab beside (no further than the first and the
    // last), and a reader hears its name.
    bool moveSideways(int step) override;

private:
    const std::vector<TransLanguage>& rowsOf(const QString& tab) const;

    Lists m_lists;
    int m_visibleRows;
    QString m_tab;
    QString m_hoveredTab;
};
