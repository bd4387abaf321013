#pragma once

#include <QObject>
#include <QString>

class QWidget;

// The camera banner of a server. Live tiles are not built yet: the banner
// never opens a window.
class Bandeau_display : public QObject
{
    Q_OBJECT
public:
    Bandeau_display(const QString& session_id, const QString& user_login, const QString& base_address,
                    QWidget* parent);

    bool is_open() const { return false; }
    void close() {}
    void attach(QWidget* window);
    void detach();

public slots:
    void rebuild() {}

signals:
    void bandeau_display_camera(QString url, QString key);
    void bandeau_closed();
};
