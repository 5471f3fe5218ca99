/*
 * Builds the navigation column and carries out what its items do. Each item has one callback,
 * reached by a tap through its tooltip wrapper or by a key through its square, and it replaces the
 * route, starts the file flow or opens the device popup. NavIcon holds the hover state and the
 * square asks it for a picture name at each paint. The file flow is a static coroutine that works
 * on the registry and the router alone, so it does not need the bar that started it, which the
 * route change may remove.
 */
#include "app/router/left_button_group.h"

#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "app/api/report/log_report_utils.h"
#include "app/components/accessible.h"
#include "app/components/arrow_tooltip.h"
#include "app/components/assets.h"
#include "app/components/buttons.h"
#include "app/components/overlay_layer.h"
#include "app/config/theme_util.h"
#include "app/framework/registry.h"
#include "app/framework/router.h"
#include "app/framework/task.h"
#include "app/l10n/app_localizations.h"
#include "app/models/usb/device_state.h"
#include "app/pages/file/file_logic.h"
#include "app/router/custom_get_page.h"
#include "app/utils/log_util.h"

namespace {

constexpr QSize kPicture{32, 54};
constexpr int kSquare = 32;
constexpr int kPopupRoom = 260;

// The reacting square: it paints the top 32 × 32 of the item's picture.
// It is the item's tab stop: Space and Enter do what a tap does.
class NavSquare : public QWidget {
public:
    // The picture comes as a function, not as a fixed name, because the hover state in the name
    // changes after construction. `onTap` here serves the keys; the pointer's tap is wired in
    // NavIcon through the tooltip options.
    NavSquare(std::function<QString()> picture, std::function<void()> onTap, QWidget* parent)
        : QWidget(parent), m_picture(std::move(picture)), m_keys(this, {.onKey = std::move(onTap), .focusRadius = 8}) {
        setFixedSize(kSquare, kSquare);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The target is the full 32 × 54 although the widget is 32 high, so the widget clips the
        // lower 22 rows. Passing rect() would ask for the whole picture inside the square.
        Assets::paint(p, m_picture(), QRectF(QPointF(0, 0), QSizeF(kPicture)));
    }

private:
    std::function<QString()> m_picture;
    Clickable m_keys;
};

}  // namespace

QString navIconPicture(const QString& name, bool selected, bool hovered) {
    QString suffix = hovered ? "_hover" : "";
    if (selected) suffix += "_y";
    return "assets/icons/navigation/" + name + suffix + ".svg";
}

// Item at x 20, 32 wide: 20 + 32 + 260 = 312, so a window of 300 gives `left`. The comparison is
// strict, so a window of exactly 312 still gives `rightBottom`.
DevicePopupPosition devicePopupPositionFor(int itemX, int itemWidth, int windowWidth) {
    return itemX + itemWidth + kPopupRoom > windowWidth ? DevicePopupPosition::left : DevicePopupPosition::rightBottom;
}

NavIcon::NavIcon(const QString& name, bool selected, const QString& tooltip, std::function<void()> onTap,
                 QWidget* parent)
    : QWidget(parent), m_name(name), m_selected(selected) {
    setObjectName("nav_" + name);
    setFixedSize(kPicture);
    // `onTap` is copied here because the tooltip options below take it by move; moving it here
    // would leave the pointer's tap empty.
    m_square = new NavSquare([this] { return picture(); }, onTap, nullptr);
    m_square->installEventFilter(this);
    Accessible::describe(m_square, QAccessible::PageTab, tooltip);
    ArrowTooltip::Options options;
    options.onTap = std::move(onTap);
    auto tip = new ArrowTooltip(ArrowDirection::right, m_square, tooltip, options, this);
    tip->setObjectName("navTooltip_" + name);
    auto layout = new QVBoxLayout(this);
    // The bottom margin, 54 - 32 = 22, leaves the tooltip exactly the square's 32 × 32 inside the
    // fixed size.
    layout->setContentsMargins(0, 0, 0, kPicture.height() - kSquare);
    layout->setSpacing(0);
    layout->addWidget(tip);
}

bool NavIcon::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_square && (event->type() == QEvent::Enter || event->type() == QEvent::Leave)) {
        m_hovered = event->type() == QEvent::Enter;
        // The square reads the hover state only when it paints, so it must be told to repaint.
        m_square->update();
    }
    // The event is only observed: the base class returns false, so the square still handles it.
    return QWidget::eventFilter(watched, event);
}

LeftButtonGroup::LeftButtonGroup(const QString& route, bool dimmed, QWidget* parent) : QWidget(parent) {
    setObjectName("navigationBar");
    const NavItem selected = AppPages::selectedItem(route);
    auto layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addSpacing(40);
    auto icon = new AssetImage("assets/images/icon.png", QSize(40, 40), this);
    icon->setObjectName("appIcon");
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addSpacing(32);

    auto add = [&](NavIcon* item) {
        layout->addWidget(item, 0, Qt::AlignHCenter);
        return item;
    };
    add(new NavIcon(
        "home", selected == NavItem::home, "录音", [] { fw::Router::instance().replace(route::home); }, this));
    layout->addSpacing(16);
    // The callback captures nothing and the coroutine is static, so the task can outlast this bar.
    add(new NavIcon(
        "file", selected == NavItem::file, "文件", [] { fw::startTask(openFileLibrary(), "leftButtonGroup"); }, this));
    layout->addSpacing(16);
    add(new NavIcon(
        "settings", selected == NavItem::settings, AppLocalizations::pick("设置", "set up"),
        [] {
            fw::Router::instance().replace(route::settings);
            LogReportUtils::settingReportLog("FD2508001001");
        },
        this));
    layout->addStretch(1);
    m_device = add(new NavIcon(
        "device", false, "已连接设备", [this] { openDevicePopup(); }, this));

    if (dimmed) {
        // The keyboard must not reach what the layer blocks for the pointer:
        // disabled items take no focus and hear no keys.
        for (NavIcon* item : findChildren<NavIcon*>()) item->setEnabled(false);
        m_dim = new DimLayer(this);
        // The layer is not in the layout, so its geometry is set by hand, here and again at each
        // resize.
        m_dim->setGeometry(rect());
        m_dim->raise();
    }
}

// Finds the item by the object name NavIcon gives itself; null for an unknown name.
NavIcon* LeftButtonGroup::item(const QString& name) const { return findChild<NavIcon*>("nav_" + name); }

void LeftButtonGroup::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ThemeUtil::themeFor(ThemeUtil::getThemeMode(), ThemeUtil::systemPrefersDark()).primary);
}

void LeftButtonGroup::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_dim) {
        m_dim->setGeometry(rect());
        m_dim->raise();
    }
}

QCoro::Task<void> LeftButtonGroup::openFileLibrary() {
    auto& registry = fw::Registry::instance();
    auto& router = fw::Router::instance();
    // Held in a QPointer because the controller may be destroyed during the wait below and is
    // tested again after it. `pending` stays 0 when an existing controller is reused, so the later
    // steps leave its scope alone.
    QPointer<FileLogic> logic = registry.find<FileLogic>();
    int pending = 0;
    if (!logic) {
        // It belongs to the "/file" entry, which exists only after the
        // change; until then it waits in a reserved scope of its own.
        pending = registry.reserveScope();
        // The active scope is switched only around the registration, with no suspension in
        // between, so other controllers are not registered in the reserved scope.
        const int previous = registry.activeScope();
        registry.setActiveScope(pending);
        logic = registry.put(std::make_unique<FileLogic>());
        registry.setActiveScope(previous);
    }
    try {
        // The page opens with its first rows; the count follows on its own.
        co_await logic->initProjects(false);
    } catch (...) {
        if (pending) registry.releaseScope(pending);
        throw;
    }
    if (!logic || logic->isClosed()) co_return;
    // A second tap while the library is shown keeps its page and controller.
    if (router.currentName() != route::file) router.replace(route::file);
    // This must follow the replace: before it, the current entry is still the old one, and the
    // controller would be tied to a page that is leaving.
    if (pending && router.current()) registry.moveScope(pending, router.current()->id);
}

void LeftButtonGroup::openDevicePopup() {
    DeviceState* state = DeviceState::find();
    if (!state || state->deviceList().empty()) return;
    OverlayLayer* layer = OverlayLayer::of(this);
    if (!layer || !layer->rootWidget()) return;
    QWidget* root = layer->rootWidget();
    // Mapped to the overlay's root so that the corner and root->width() share one coordinate
    // system. With the corner at (20, 600) the anchor is (20, 580); the side is chosen from the
    // unshifted x.
    const QPoint corner = m_device->mapTo(root, QPoint(0, 0));
    DeviceView::Spec spec;
    spec.devices = state->deviceList();
    spec.device = *state->selectedDevice();
    spec.anchorOffset = corner - QPoint(0, 20);
    spec.anchorSize = m_device->size();
    spec.position = devicePopupPositionFor(corner.x(), m_device->width(), root->width());
    spec.showSwitch = true;
    // The popup may outlive the DeviceState, so the pointer is guarded; a switch after that is
    // logged and changes nothing.
    spec.onSwitch = [state = QPointer<DeviceState>(state)](const usb::DeviceInfo& device) {
        LogUtil::info("DeviceView", "切换到设备: " + QString::fromStdString(device.name));
        if (state) state->updateSelectedDevice(device);
    };
    DeviceView::show(std::move(spec), this);
}

#include "moc_left_button_group.cpp"
