#include "bridge/JsInterfaceFacade.h"

#include "bridge/JsInterface.h"

JsInterfaceFacade::JsInterfaceFacade(JsInterface* bridge_) : QObject(bridge_), bridge(bridge_)
{
    connect(bridge, &JsInterface::signalmesg, this, &JsInterfaceFacade::signalmesg);
}

void JsInterfaceFacade::recv_mesg_from_cpp(QJsonObject mesg)
{
    // A page's own message sent back to it: as bounded as any other.
    if (bridge->heard_from_page(QStringLiteral("recv_mesg_from_cpp"))
        && !JsInterface::refused_as_too_long(JsInterface::message_size(mesg)))
        bridge->recv_mesg_from_cpp(mesg);
}

void JsInterfaceFacade::hide_all_plugins()
{
    if (bridge->heard_from_page(QStringLiteral("hide_all_plugins")))
        bridge->hide_all_plugins();
}

void JsInterfaceFacade::show_all_plugins()
{
    if (bridge->heard_from_page(QStringLiteral("show_all_plugins")))
        bridge->show_all_plugins();
}

void JsInterfaceFacade::log(QString str)
{
    if (bridge->heard_from_page(QStringLiteral("log")))
        bridge->log(str);
}

void JsInterfaceFacade::mesg(QString str)
{
    if (bridge->heard_from_page(QStringLiteral("mesg")))
        bridge->mesg(str);
}

void JsInterfaceFacade::mesg(QJsonObject str)
{
    // The bridge's dispatcher checks the page before it reads the type.
    bridge->mesg(str);
}
