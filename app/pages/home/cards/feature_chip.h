#pragma once
// The cards' chips: FeatureChip, one label (12 px, #000A16 at 60 %) on
// #CBE5FF with 3 px corners and 8 px side padding, and the translation
// card's language-pair chip (source, the arrow icon, target; 5 px padding).
// Both are 24 high and keep an 8 px gap after them. Each is drawn once into
// a picture that its repaints lay down: a chip repaints for every pixel its
// marquee moves, and laying out its text was most of that. UI thread only.

#include <QPixmap>
#include <QWidget>

#include <functional>

// Lays down `cache`, drawn by `draw` first when it is missing or another
// size than `widget` now needs.
void paintChipPicture(QWidget* widget, QPixmap& cache, const std::function<void(QPainter&)>& draw);

class FeatureChip : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 24;
    explicit FeatureChip(const QString& label, QWidget* parent = nullptr);
    QString label() const { return m_label; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
    QPixmap m_picture;
};

class LanguagePairChip : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kIcon = "assets/icons/home/check-small.svg";
    LanguagePairChip(const QString& source, const QString& target, QWidget* parent = nullptr);
    QString source() const { return m_source; }
    QString target() const { return m_target; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_source;
    QString m_target;
    QPixmap m_picture;
};
