#pragma once

#include <QString>
#include <QWidget>

// The LAN scanner panel. The scan is not built yet: the panel says so and
// offers only its close button.
class ScanWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ScanWidget(QWidget* parent = nullptr);

signals:
    void emit_ip(QString ip, QString port);
    void emit_close();
};
