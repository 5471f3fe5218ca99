#pragma once
// The usage guide's body (680 × 556): the title "使用帮助" with a close icon,
// then the guide's three sections of text and pictures in a column that
// scrolls without a scroll bar, and beside it an outline whose entry follows
// the heading nearest the window's top edge; a click on an entry scrolls its
// heading into view (200 ms). Nothing persists between openings; it reports
// nothing. UI thread only.

#include <QString>
#include <QStringList>
#include <QWidget>

#include <vector>

#include "app/components/dialog_utils.h"

class QScrollArea;
class QVariantAnimation;
class SettingsNavigator;

class UserGuideDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kSize{680, 556};
    static constexpr int kPictureWidth = 492;
    static constexpr int kScrollMs = 200;
    // The space above the first heading, where the content starts.
    static constexpr int kLeadIn = 24;

    explicit UserGuideDialog(QWidget* parent = nullptr);
    static DialogUtils::BodyFactory factory();

    static const QStringList& sectionTitles();
    // The content's rows, in order: (kind, text or picture path, picture
    // height or 0); kinds "header", "second", "content", "image".
    struct Row {
        const char* kind;
        QString text;
        int height = 0;
        int gapAfter = 0;
    };
    static const std::vector<Row>& rows();

    int currentSection() const { return m_current; }
    QWidget* heading(int index) const { return m_headings.at(index); }
    QScrollArea* scrollArea() const { return m_scroll; }
    SettingsNavigator* outline() const { return m_outline; }

    void _onScroll();
    void _scrollToSection(int index);

private:
    QScrollArea* m_scroll;
    SettingsNavigator* m_outline;
    QVariantAnimation* m_animation;
    std::vector<QWidget*> m_headings;
    int m_current = 0;
};
