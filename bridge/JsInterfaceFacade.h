#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

class JsInterface;

// What a page sees as "JsInterface": the bridge's published interface and
// nothing else of it. Each call is checked against the page it comes from
// (and its size) before it reaches the bridge; the bridge's other members,
// and the bridge itself, stay out of the page's reach. The web channel does
// not delete an object registered on it when a page calls its deleteLater.
class JsInterfaceFacade : public QObject
{
    Q_OBJECT
public:
    // A child of bridge.
    explicit JsInterfaceFacade(JsInterface* bridge);

signals:
    void signalmesg(QJsonObject);

public slots:
    void recv_mesg_from_cpp(QJsonObject mesg);
    void hide_all_plugins();
    void show_all_plugins();

public:
    Q_INVOKABLE void log(QString str);
    Q_INVOKABLE void mesg(QString str);
    Q_INVOKABLE void mesg(QJsonObject str);

private:
    JsInterface* bridge = nullptr;
};
