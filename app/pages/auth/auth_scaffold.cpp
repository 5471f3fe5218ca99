/*
 * Lays a fixed-width rounded card over a background picture. The constructor makes both and gives
 * the card an empty column for the owning screen to fill; each resize then stretches the picture
 * and places the card again.
 */
#include "app/pages/auth/auth_scaffold.h"

#include <QPainter>
#include <QVBoxLayout>

#include "app/components/buttons.h"
#include "app/config/theme_util.h"

namespace {

class Card : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(ThemeUtil::getColor(ThemeColor::auth_page_card_bg));
        p.drawRoundedRect(rect(), 12, 12);
    }
};

}  // namespace

AuthScaffold::AuthScaffold(QWidget* parent) : QWidget(parent) {
    m_background = new AssetImage("assets/images/auth/auth_bg.png", QSize(1100, 636), this);
    m_background->setObjectName("authBackground");
    m_card = new Card(this);
    m_card->setObjectName("authCard");
    m_card->setFixedWidth(kCardWidth);
    m_column = new QVBoxLayout(m_card);
    m_column->setContentsMargins(40, 36, 40, 28);
    m_column->setSpacing(0);
}

void AuthScaffold::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_background->setFixedSize(size());
    m_background->move(0, 0);
    // Taken from the column's size hint, so the card fits the rows the screen has added by now.
    const int height = m_card->sizeHint().height();
    m_card->setFixedHeight(height);
    // On a 1100 x 636 page a card 400 high lands at x = 1100 - 100 - 380 = 620 and y = (636 - 400)
    // / 2 = 118.
    m_card->move(width() - kCardRight - kCardWidth, (this->height() - height) / 2);
}

#include "moc_auth_scaffold.cpp"
