/*
 * Deletes directly on the object's own thread, otherwise queues deleteLater to that thread; null
 * is ignored.
 */
#include "app/linux/QObjectDeleter.h"

#include <QObject>
#include <QThread>

namespace quorvane {

void QObjectDeleter::operator()(QObject* object) const {
    if (!object) return;
    if (object->thread() == QThread::currentThread())
        delete object;
    else
        object->deleteLater();
}

}  // namespace quorvane
