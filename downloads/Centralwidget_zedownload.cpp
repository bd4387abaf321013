#include "downloads/Centralwidget_zedownload.h"

Centralwidget_zedownload::Centralwidget_zedownload(QWidget* parent) : QWidget(parent) {}
