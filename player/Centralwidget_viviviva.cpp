#include "player/Centralwidget_viviviva.h"

Centralwidget_viviviva::Centralwidget_viviviva(QWidget* parent) : QWidget(parent) {}
