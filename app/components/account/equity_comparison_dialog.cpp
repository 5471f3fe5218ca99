/*
 * Builds the benefit comparison panel from fixed parts: a heading row and one picture below it,
 * with a close button laid over them. The constructor does all the work, and show() hands a
 * function that makes the panel to DialogUtils, which presents it in a ModalDialog.
 */
#include "app/components/account/equity_comparison_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/components/buttons.h"
#include "app/components/component_style.h"
#include "app/components/dialog_utils.h"
#include "app/components/modal_dialog.h"
#include "app/components/tap_catcher.h"

EquityComparisonDialog::EquityComparisonDialog(QWidget* parent) : QWidget(parent) {
    setObjectName("equityComparisonDialog");
    setFixedWidth(kWidth);
    // No side margins: the 680 pixel picture fills the fixed width exactly, so the heading row
    // brings its own 20 pixel insets.
    auto column = new QVBoxLayout(this);
    column->setContentsMargins(0, 16, 0, 0);
    column->setSpacing(0);
    auto heading = new QHBoxLayout();
    heading->setContentsMargins(20, 0, 20, 0);
    heading->setSpacing(6);
    heading->addWidget(new AssetImage("assets/images/settings/icon_member.png", QSize(22, 22), this));
    auto title = new QLabel(QStringLiteral("权益对比"), this);
    title->setFont(ComponentStyle::appFont(16, QFont::DemiBold));
    heading->addWidget(title);
    heading->addWidget(new AssetImage("assets/images/settings/icon_benefit_header.png", QSize(232, 28), this));
    heading->addStretch();
    column->addLayout(heading);
    column->addSpacing(14);
    auto picture = new AssetImage("assets/images/settings/image_benefit.png", QSize(680, 498), this);
    picture->setObjectName("benefitPicture");
    column->addWidget(picture);

    m_close = new HoverCloseButton([this] { ModalDialog::closeFrom(this, false); }, this);
    m_close->setObjectName("closeIcon");
    m_close->setFixedSize(16, 16);
    // The button is in no layout. Its left edge is at 680 - 16 - 16 = 648, which leaves 16 pixels
    // to its right, and raise() keeps it above the widgets made before it.
    m_close->move(kWidth - 16 - 16, 16);
    m_close->raise();
}

ModalDialog* EquityComparisonDialog::show() {
    return DialogUtils::showEquityComparisonDialog([] { return new EquityComparisonDialog(); });
}

#include "moc_equity_comparison_dialog.cpp"
