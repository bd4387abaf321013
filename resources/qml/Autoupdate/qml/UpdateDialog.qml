import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The update page. Everything it shows comes from updateController, and
// every action goes back to it.
Rectangle {
    id: page

    readonly property color textColor: "#FFFFFF"
    readonly property color secondaryColor: "#B0B0B0"
    readonly property color dimColor: "#8A8A8A"
    readonly property color accentColor: "#2196F3"
    readonly property color accentHoverColor: "#1976D2"
    readonly property color softAccentColor: "#262196F3"
    readonly property color softAccentTextColor: "#64B5F6"
    readonly property color errorColor: "#F44336"
    readonly property color surfaceColor: "#2A2A2A"
    readonly property color surfaceBorderColor: "#3A3A3A"
    readonly property string fontFamily: "Public Sans"

    readonly property string phase: updateController.state
    property bool majorSelected: false
    // Bytes per second, measured by the page once a second while downloading.
    property real rate: 0
    property real rateBase: 0

    function formatSize(bytes) {
        if (bytes <= 0)
            return "\u2014";
        if (bytes < 1024)
            return bytes + " o";
        if (bytes < 1048576)
            return (bytes / 1024).toFixed(1) + " Ko";
        if (bytes < 1073741824)
            return (bytes / 1048576).toFixed(1) + " Mo";
        return (bytes / 1073741824).toFixed(2) + " Go";
    }

    function openLink(link) {
        if (/^https?:\/\//i.test(link))
            Qt.openUrlExternally(link);
        else
            console.warn("Lien changelog ignoré (schéma non autorisé):", link);
    }

    function progressText() {
        var parts = [];
        if (updateController.downloadTotal > 0)
            parts.push(Math.round(updateController.downloadReceived * 100 / updateController.downloadTotal) + " %");
        if (page.rate > 0)
            parts.push(page.formatSize(page.rate) + "/s");
        return parts.join(" \u00B7 ");
    }

    width: 540
    height: content.implicitHeight + 44
    radius: 12
    color: "#202020"
    border.width: 1
    border.color: surfaceBorderColor

    component Chip: Rectangle {
        property string label: ""
        visible: label !== ""
        radius: 4
        color: page.softAccentColor
        implicitWidth: chipText.implicitWidth + 12
        implicitHeight: chipText.implicitHeight + 4
        Text {
            id: chipText
            anchors.centerIn: parent
            text: parent.label.toLowerCase()
            color: page.softAccentTextColor
            font.family: page.fontFamily
            font.pixelSize: 11
            font.bold: true
        }
    }

    component OptionCard: Rectangle {
        id: card
        property string title: ""
        property string version: ""
        property string channel: ""
        property real size: 0
        property bool selected: false
        signal chosen()

        Layout.fillWidth: true
        implicitHeight: cardRow.implicitHeight + 24
        radius: 8
        color: selected ? page.softAccentColor : page.surfaceColor
        border.width: selected ? 2 : 1
        border.color: selected ? page.accentColor : page.surfaceBorderColor

        RowLayout {
            id: cardRow
            anchors.fill: parent
            anchors.margins: 12
            spacing: 12

            Rectangle {
                width: 18
                height: 18
                radius: 9
                color: "transparent"
                border.width: 2
                border.color: card.selected ? page.accentColor : page.dimColor
                Rectangle {
                    anchors.centerIn: parent
                    width: 8
                    height: 8
                    radius: 4
                    color: page.accentColor
                    visible: card.selected
                }
            }
            ColumnLayout {
                spacing: 3
                Layout.fillWidth: true
                Text {
                    text: card.title
                    color: page.textColor
                    font.family: page.fontFamily
                    font.pixelSize: 14
                    font.bold: true
                }
                RowLayout {
                    spacing: 8
                    Text {
                        text: card.version
                        color: page.secondaryColor
                        font.family: page.fontFamily
                        font.pixelSize: 13
                    }
                    Chip { label: card.channel }
                    Text {
                        visible: card.size > 0
                        text: page.formatSize(card.size)
                        color: page.dimColor
                        font.family: page.fontFamily
                        font.pixelSize: 12
                    }
                }
            }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: card.chosen()
        }
    }

    Timer {
        id: rateTimer
        interval: 1000
        repeat: true
        running: page.phase === "downloading"
        onRunningChanged: {
            page.rateBase = updateController.downloadReceived;
            page.rate = 0;
        }
        onTriggered: {
            var now = updateController.downloadReceived;
            page.rate = Math.max(0, now - page.rateBase);
            page.rateBase = now;
        }
    }

    ColumnLayout {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 22
        spacing: 16

        RowLayout {
            spacing: 14
            Layout.fillWidth: true

            Rectangle {
                width: 42
                height: 42
                radius: 10
                color: page.softAccentColor
                Image {
                    anchors.centerIn: parent
                    source: "qrc:/imgs/update/cloud-download.svg"
                    width: 24
                    height: 24
                    sourceSize: Qt.size(24, 24)
                }
            }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Text {
                    text: qsTr("Une nouvelle version est disponible")
                    color: page.textColor
                    font.family: page.fontFamily
                    font.pixelSize: 19
                    font.bold: true
                }
                Text {
                    objectName: "productLine"
                    text: (Qt.application.displayName !== "" ? Qt.application.displayName : Qt.application.name)
                          + (updateController.assetSize > 0 ? " \u00B7 " + page.formatSize(updateController.assetSize) : "")
                    color: page.dimColor
                    font.family: page.fontFamily
                    font.pixelSize: 12
                }
            }
        }

        // One offer: installed version and new version side by side.
        Rectangle {
            visible: !updateController.hasMajorOption
            Layout.fillWidth: true
            implicitHeight: versionRow.implicitHeight + 28
            radius: 8
            color: page.surfaceColor
            border.width: 1
            border.color: page.surfaceBorderColor

            RowLayout {
                id: versionRow
                anchors.fill: parent
                anchors.margins: 14
                spacing: 14

                ColumnLayout {
                    spacing: 4
                    Text {
                        text: qsTr("Version installée")
                        color: page.dimColor
                        font.family: page.fontFamily
                        font.pixelSize: 12
                    }
                    Text {
                        objectName: "currentVersionText"
                        text: updateController.currentVersion
                        color: page.secondaryColor
                        font.family: page.fontFamily
                        font.pixelSize: 15
                        elide: Text.ElideRight
                        Layout.maximumWidth: 260
                    }
                }
                Text {
                    text: "\u2192"
                    color: page.dimColor
                    font.pixelSize: 18
                }
                ColumnLayout {
                    spacing: 4
                    Layout.fillWidth: true
                    Text {
                        text: qsTr("Nouvelle version")
                        color: page.dimColor
                        font.family: page.fontFamily
                        font.pixelSize: 12
                    }
                    RowLayout {
                        spacing: 8
                        Text {
                            objectName: "remoteVersionText"
                            text: updateController.remoteVersion
                            color: page.textColor
                            font.family: page.fontFamily
                            font.pixelSize: 15
                            font.bold: true
                        }
                        Chip { label: updateController.remoteChannel }
                    }
                    Text {
                        visible: updateController.remoteReleaseDate !== ""
                        text: qsTr("Publiée le ") + updateController.remoteReleaseDate
                        color: page.dimColor
                        font.family: page.fontFamily
                        font.pixelSize: 12
                    }
                }
            }
        }

        // Two offers: the update of the installed track or the major upgrade.
        ColumnLayout {
            visible: updateController.hasMajorOption
            Layout.fillWidth: true
            spacing: 10

            Text {
                text: qsTr("Version installée : ") + updateController.currentVersion
                color: page.secondaryColor
                font.family: page.fontFamily
                font.pixelSize: 13
            }
            OptionCard {
                objectName: "updateCard"
                title: qsTr("Mettre à jour votre version")
                version: updateController.remoteVersion
                channel: updateController.remoteChannel
                size: updateController.assetSize
                selected: !page.majorSelected
                onChosen: {
                    page.majorSelected = false;
                    updateController.selectMajorOption(false);
                }
            }
            OptionCard {
                objectName: "majorCard"
                title: qsTr("Mise à niveau majeure")
                version: updateController.majorVersion
                channel: updateController.majorChannel
                size: updateController.majorAssetSize
                selected: page.majorSelected
                onChosen: {
                    page.majorSelected = true;
                    updateController.selectMajorOption(true);
                }
            }
        }

        Text {
            text: qsTr("NOTES DE VERSION")
            color: page.dimColor
            font.family: page.fontFamily
            font.pixelSize: 11
            font.bold: true
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 180
            radius: 8
            color: page.surfaceColor
            border.width: 1
            border.color: page.surfaceBorderColor
            clip: true

            ScrollView {
                id: notesScroll
                anchors.fill: parent
                anchors.margins: 12
                contentWidth: availableWidth
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

                Text {
                    id: notes
                    objectName: "changelogText"
                    readonly property bool loading: updateController.changelogContent === ""
                    width: notesScroll.availableWidth
                    wrapMode: Text.Wrap
                    textFormat: loading ? Text.PlainText : Text.MarkdownText
                    text: loading ? qsTr("Chargement des notes de version…") : updateController.changelogContent
                    color: loading ? page.secondaryColor : page.textColor
                    linkColor: page.softAccentTextColor
                    font.family: page.fontFamily
                    font.pixelSize: 13
                    onLinkActivated: function(link) { page.openLink(link); }
                }
            }
        }

        Item {
            objectName: "statusArea"
            Layout.fillWidth: true
            Layout.preferredHeight: 76

            Column {
                visible: page.phase === "available"
                anchors.centerIn: parent
                spacing: 4
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: qsTr("Voulez-vous installer cette mise à jour maintenant ?")
                    color: page.textColor
                    font.family: page.fontFamily
                    font.pixelSize: 14
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: qsTr("L'application se fermera pour terminer l'installation.")
                    color: page.secondaryColor
                    font.family: page.fontFamily
                    font.pixelSize: 14
                }
            }

            ColumnLayout {
                visible: page.phase === "downloading"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 10

                ProgressBar {
                    id: bar
                    objectName: "downloadBar"
                    Layout.fillWidth: true
                    from: 0
                    to: updateController.downloadTotal > 0 ? updateController.downloadTotal : 1
                    value: updateController.downloadReceived
                    indeterminate: updateController.downloadTotal <= 0

                    background: Rectangle {
                        implicitHeight: 6
                        radius: 3
                        color: page.surfaceColor
                    }
                    contentItem: Item {
                        implicitHeight: 6
                        clip: true
                        Rectangle {
                            id: fill
                            height: parent.height
                            radius: 3
                            color: page.accentColor
                            width: bar.indeterminate ? parent.width * 0.3 : bar.visualPosition * parent.width
                            x: 0
                        }
                        NumberAnimation {
                            target: fill
                            property: "x"
                            from: -fill.width
                            to: bar.width
                            duration: 1200
                            loops: Animation.Infinite
                            running: bar.indeterminate && bar.visible
                        }
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    Text {
                        objectName: "progressText"
                        text: page.progressText()
                        color: page.softAccentTextColor
                        font.family: page.fontFamily
                        font.pixelSize: 12
                    }
                    Item { Layout.fillWidth: true }
                    Text {
                        objectName: "sizeText"
                        text: page.formatSize(updateController.downloadReceived) + " / "
                              + page.formatSize(updateController.downloadTotal)
                        color: page.secondaryColor
                        font.family: page.fontFamily
                        font.pixelSize: 12
                    }
                }
            }

            Column {
                visible: page.phase === "success"
                anchors.centerIn: parent
                spacing: 6
                Image {
                    anchors.horizontalCenter: parent.horizontalCenter
                    source: "qrc:/imgs/update/circle-check.svg"
                    width: 28
                    height: 28
                    sourceSize: Qt.size(28, 28)
                }
                Text {
                    text: qsTr("Installeur lancé. L'application va se fermer pour terminer la mise à jour.")
                    color: page.accentColor
                    font.family: page.fontFamily
                    font.pixelSize: 13
                }
            }

            Text {
                objectName: "errorText"
                visible: page.phase === "failed" || page.phase === "unverified"
                anchors.fill: parent
                text: updateController.errorMessage
                color: page.errorColor
                font.family: page.fontFamily
                font.pixelSize: 13
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 10

            Item { Layout.fillWidth: true }
            DialogButton {
                objectName: "laterButton"
                visible: page.phase === "available"
                text: qsTr("Plus tard")
                onClicked: updateController.decline()
            }
            DialogButton {
                objectName: "installButton"
                visible: page.phase === "available"
                primary: true
                iconSource: "qrc:/imgs/update/download.svg"
                text: updateController.hasMajorOption ? qsTr("Installer la sélection") : qsTr("Télécharger et installer")
                onClicked: updateController.acceptUpdate(updateController.hasMajorOption && page.majorSelected)
            }
            DialogButton {
                objectName: "cancelButton"
                visible: page.phase === "downloading"
                text: qsTr("Annuler")
                onClicked: updateController.cancelDownload()
            }
            DialogButton {
                objectName: "quitButton"
                visible: page.phase === "success"
                primary: true
                text: qsTr("Quitter")
                onClicked: updateController.quitApplication()
            }
            DialogButton {
                objectName: "folderButton"
                visible: page.phase === "unverified"
                text: qsTr("Afficher le dossier")
                onClicked: updateController.showPackageFolder()
            }
            DialogButton {
                objectName: "closeButton"
                visible: page.phase === "failed" || page.phase === "unverified"
                text: qsTr("Fermer")
                onClicked: updateController.decline()
            }
        }
    }
}
