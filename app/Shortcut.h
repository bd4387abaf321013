#pragma once

#include <QObject>
#include <QString>

// One entry of the site's shortcuts menu: a URL to open or a program to start.
class Shortcut : public QObject
{
    Q_OBJECT
public:
    explicit Shortcut(QObject* parent = nullptr) : QObject(parent) {}

    QString get_icon() const { return m_icon; }
    QString get_name() const { return m_name; }
    QString get_url() const { return m_url; }
    QString get_type() const { return m_type; }
    QString get_software() const { return m_software; }
    void set_icon(const QString& v) { m_icon = v; }
    void set_name(const QString& v) { m_name = v; }
    void set_url(const QString& v) { m_url = v; }
    void set_type(const QString& v) { m_type = v; }
    void set_software(const QString& v) { m_software = v; }

private:
    QString m_icon;
    QString m_name;
    QString m_url;
    QString m_type;
    QString m_software;
};
