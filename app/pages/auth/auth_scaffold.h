#pragma once
// The frame both account screens share: the background picture filling the
// page and a white card on its right side, whose column the screen fills.
// UI thread only.

#include <QWidget>

class AssetImage;
class QVBoxLayout;

class AuthScaffold : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCardWidth = 380;
    static constexpr int kCardRight = 100;
    explicit AuthScaffold(QWidget* parent = nullptr);
    QWidget* card() const { return m_card; }
    QVBoxLayout* column() const { return m_column; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    AssetImage* m_background;
    QWidget* m_card;
    QVBoxLayout* m_column;
};
