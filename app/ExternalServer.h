/*
 * Plain data holder for one server; the setters store texts unchecked, port included, and emit no
 * signal. QObjects cannot be copied, so lists hold pointers to it.
 */
#pragma once

#include <QObject>
#include <QString>

// One server of the site's external configuration: name, address, port.
class ExternalServer : public QObject
{
    Q_OBJECT
public:
    explicit ExternalServer(QObject* parent = nullptr) : QObject(parent) {}

    QString get_name() const { return m_name; }
    QString get_address() const { return m_address; }
    QString get_port() const { return m_port; }
    void set_name(const QString& v) { m_name = v; }
    void set_address(const QString& v) { m_address = v; }
    void set_port(const QString& v) { m_port = v; }

private:
    QString m_name;
    QString m_address;
    QString m_port;
};
