#include "ptz/PtzCapability.h"

#include <QJsonValue>
#include <QString>

void PtzCapability::set_from_json(const QJsonArray& names)
{
    const struct {
        const char* name;
        bool PtzCapability::*flag;
    } commands[] = {
        {"home", &PtzCapability::home},
        {"left", &PtzCapability::left},
        {"right", &PtzCapability::right},
        {"upper", &PtzCapability::upper},
        {"lower", &PtzCapability::lower},
        {"upperleft", &PtzCapability::upperleft},
        {"upperright", &PtzCapability::upperright},
        {"lowerleft", &PtzCapability::lowerleft},
        {"lowerright", &PtzCapability::lowerright},
        {"zoomtele", &PtzCapability::zoomtele},
        {"zoomwide", &PtzCapability::zoomwide},
        {"zoomtelemax", &PtzCapability::zoomtelemax},
        {"zoomwidemax", &PtzCapability::zoomwidemax},
        {"zoomstop", &PtzCapability::zoomstop},
        {"pluginclic", &PtzCapability::pluginclic},
        {"pluginarea", &PtzCapability::pluginarea},
        {"pluginrightclic", &PtzCapability::pluginrightclic},
        {"pluginzoom", &PtzCapability::pluginzoom},
    };
    for (const auto& command : commands) {
        const QString name = QString::fromLatin1(command.name);
        for (const QJsonValue& v : names) {
            if (v.isString() && v.toString() == name) {
                this->*command.flag = true;
                break;
            }
        }
    }
}
