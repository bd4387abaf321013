#include "export/export_error.h"

#include "app/Prompt.h"

#include <QWidget>

export_error::export_error(QWidget* parent)
    : QObject(nullptr), parent_widget(parent)
{
}

QString export_error::get_error_text(int code)
{
    switch (code) {
    case -1: return QStringLiteral("Aucun enregistrement disponible à l'heure de début choisie.");
    case -2: return QStringLiteral("Aucun enregistrement disponible à l'heure de fin choisie.");
    case -3: return QStringLiteral("Erreur à l'initialisation de l'export.");
    case -4: return QStringLiteral("Erreur de format du fichier d'export.");
    case -5: return QStringLiteral("Erreur d'initialisation de l'encodeur. #1");
    case -6: return QStringLiteral("Erreur d'initialisation de l'encodeur. #2");
    case -7: return QStringLiteral("Erreur d'initialisation de l'encodeur. #3");
    case -8: return QStringLiteral("Erreur d'initialisation de l'encodeur. #4");
    case -9: return QStringLiteral("Le fichier d'export n'a pas pu être ouvert.");
    case -10: return QStringLiteral("L'intervalle selectionnée ne contient pas de vidéo.");
    case -11: return QStringLiteral("Erreur lors du parsing des données.");
    case -12: return QStringLiteral("Erreur réseau.");
    case -13: return QStringLiteral("Période invalide.");
    case -14: return QStringLiteral("Erreur de récupération des données vidéos.");
    case -15: return QStringLiteral("REMUX : Erreur sur l'ouverture des données d'entrées.");
    case -16: return QStringLiteral("REMUX : Echec de récupération des informations de flux.");
    case -17: return QStringLiteral("REMUX : Echec de création du contexte de sortie.");
    case -18: return QStringLiteral("REMUX : Echec de création du flux de sortie.");
    case -19: return QStringLiteral("REMUX : Echec de copie des paramêtres");
    case -20: return QStringLiteral("REMUX : Error lors de l'ouverture du fichier de sortie.");
    case -21: return QStringLiteral("REMUX : Echec d'écriture de l'en-tete de sortie.");
    case -22: return QStringLiteral("Erreur d'archivage du fichier descripteur.");
    case -23: return QStringLiteral("Erreur d'archivage du fichier vidéo.");
    case -24: return QStringLiteral("Erreur de suppression du fichier descripteur après archivage.");
    case -25: return QStringLiteral("Erreur de suppression du fichier vidéo après archivage.");
    case -26: return QStringLiteral("Fichier descripteur manquant.");
    case -27: return QStringLiteral("Fichier vidéo manquant.");
    case -28: return QStringLiteral("Echec de création de l'archive.");
    case -29: return QStringLiteral("Archive déjà existante.");
    case -30: return QStringLiteral("Erreur sur le décodage des données du fichier.");
    case -31: return QStringLiteral("Erreur sur l'ouverture du fichier.");
    case -32: return QStringLiteral("Echec de vérification d'intégrité de l'archive.");
    case -33: return QStringLiteral("Echec d'ouverture du fichier.");
    case -34: return QStringLiteral("Arrêt de l'utilisateur.");
    case -35: return QStringLiteral("Export brut incomplet : des fichiers n'ont pas pu être copiés.");
    case -36: return QStringLiteral("Fichier d'export absent ou incomplet à la fin de l'écriture (dossier supprimé ?).");
    case kWriteFailed: return QStringLiteral("Le fichier d'export n'a pas pu être écrit.");
    default: return QStringLiteral("Erreur inconnue.");
    }
}

QString export_error::get_error_text(int code, const QString& cause)
{
    const QString text = get_error_text(code);
    const QString why = cause.trimmed();
    if (why.isEmpty())
        return text;
    return text + QLatin1Char(' ') + why + (why.endsWith(QLatin1Char('.')) ? QString() : QStringLiteral("."));
}

void export_error::error_parse(int code)
{
    error_parse(code, QString());
}

void export_error::error_parse(int code, const QString& cause)
{
    PromptQuestion q;
    q.icon = QMessageBox::Information;
    q.parent = parent_widget.data();
    q.title = QStringLiteral("Erreur de paramétrage");
    q.text = get_error_text(code, cause);
    q.buttons = {QStringLiteral("Ok")};
    q.roles = {QMessageBox::AcceptRole};
    q.default_button = -1;
    q.escape_button = 0;
    Prompt::message(q);
}
