#pragma once

#include <QHash>
#include <QString>

// The one dark colour scheme. Style sheets name a colour as "@" and a role
// name; apply() puts the role's colour in its place.
namespace ZeTheme {

// Role name -> colour text ("#rrggbb", or "r,g,b" for the roles ending in "Rgb").
const QHash<QString, QString>& roles();

// The style sheet with every known "@role" replaced; unknown roles stay as written.
QString apply(const QString& styleSheet);

// The colour of a role, or an empty text for an unknown role.
QString color(const QString& role);

// Shared style sheet of the standard message, input and file dialogs.
QString dialog_stylesheet();

} // namespace ZeTheme
