#pragma once
// The base of page and service controllers, with the life cycle that the
// registry drives: onInit when registered, onReady after the next frame,
// onClose when released. The registry deletes a released controller later on
// the event loop, never inside its own callback, so a coroutine or timer of
// the controller guards itself with a QPointer. UI thread only.

#include <QObject>

namespace fw {

class Controller : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void onInit() {}
    virtual void onReady() {}
    virtual void onClose() {}

    bool isClosed() const { return m_closed; }

private:
    friend class Registry;
    bool m_closed = false;
};

}  // namespace fw
