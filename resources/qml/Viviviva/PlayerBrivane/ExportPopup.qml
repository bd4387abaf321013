import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Window
import "components"

// The export window: edits the export model's settings and starts the
// export; the model closes it once the export has started.
Window {
    id: win
    objectName: "exportPopup"
    property var controller: null
    readonly property color accent: "#2196F3"
    property alias beginField: beginField
    property alias endField: endField
    property alias nameField: nameField
    property alias cameraBox: cameraBox
    property alias streamBox: streamBox
    property alias formatBox: formatBox
    property alias sizeBox: sizeBox
    property alias audioSwitch: audioSwitch
    property alias overlaySwitch: overlaySwitch
    property alias exportButton: exportButton
    property alias cancelButton: cancelButton

    flags: Qt.Dialog | Qt.FramelessWindowHint
    modality: Qt.ApplicationModal
    color: "transparent"
    title: "Exportation"
    // The screen's area free for windows where the window opens (its whole
    // screen when not told); the window never grows past it, the sections
    // scroll instead, and on a low screen they sit closer.
    property rect area: Qt.rect(0, 0, 0, 0)
    readonly property int screenMargin: 8
    readonly property bool compact: area.height > 0 && area.height < 900
    readonly property real maxHeight: area.height > 0 ? area.height - 2 * screenMargin : Number.MAX_VALUE

    width: 472
    minimumWidth: 472
    readonly property int fitHeight: Math.round(Math.min(card.implicitHeight, maxHeight))
    height: fitHeight
    minimumHeight: fitHeight
    // Not the window manager's to stretch: the layout is made for this height.
    maximumHeight: fitHeight
    visible: false

    function centerOnScreen() {
        var s = win.screen
        if (area.width <= 0 && s)
            area = Qt.rect(s.virtualX, s.virtualY, s.width, s.height)
        if (area.width <= 0)
            return
        x = Math.round(area.x + (area.width - width) / 2)
        y = Math.round(area.y + Math.max(screenMargin, (area.height - height) / 2))
    }
    // A second show() after close() does not always notify visible.
    // free: the free area of the screen to open on, when known.
    function showCentered(free) {
        if (free !== undefined && free.width > 0)
            area = free
        centerOnScreen()
        refresh()
        show()
        requestActivate()
    }
    function refresh() {
        if (!controller)
            return
        cameraBox.currentIndex = controller.cameraIndex
        streamBox.currentIndex = controller.streamIndex
        formatBox.currentIndex = controller.formatIndex
        sizeBox.currentIndex = controller.overlaySizeIndex
        beginField.text = controller.beginTime
        endField.text = controller.endTime
        nameField.text = controller.fileBaseName
        audioSwitch.checked = controller.audioEnabled
        overlaySwitch.checked = controller.overlayEnabled
    }
    function startExport() {
        controller.beginTime = beginField.displayText
        controller.endTime = endField.displayText
        controller.fileBaseName = nameField.text
        controller.doExport()
    }

    onVisibleChanged: if (visible) refresh()

    Connections {
        target: win.controller
        ignoreUnknownSignals: true
        function onFileBaseNameChanged() { nameField.text = win.controller.fileBaseName }
        function onRequestClose() { win.close() }
    }

    Shortcut {
        sequence: "Escape"
        onActivated: win.close()
    }

    component SectionTitle: RowLayout {
        property string text
        Layout.topMargin: 4
        spacing: 9
        Rectangle { width: 3; height: 14; radius: 2; color: win.accent }
        Text {
            text: parent.text.toUpperCase()
            color: "white"
            font.pixelSize: 12
            font.weight: Font.DemiBold
            font.letterSpacing: 1.2
        }
    }
    component FieldLabel: Text {
        color: "#B0B0B0"
        font.pixelSize: 14
        Layout.preferredWidth: 84
    }
    component SectionCard: Rectangle {
        default property alias content: grid.data
        Layout.fillWidth: true
        implicitHeight: grid.implicitHeight + 24
        color: "#1A1A1A"
        radius: 8
        border.width: 1
        border.color: "#444444"
        GridLayout {
            id: grid
            anchors.fill: parent
            anchors.margins: 12
            columns: 2
            columnSpacing: 12
            rowSpacing: win.compact ? 7 : 11
        }
    }
    component TextFieldBrivane: TextField {
        color: "white"
        font.pixelSize: 14
        selectByMouse: true
        leftPadding: 10
        rightPadding: 10
        background: Rectangle {
            color: "#000000"
            radius: 8
            border.width: 1
            border.color: parent.activeFocus ? win.accent : "#444444"
            Behavior on border.color { ColorAnimation { duration: 120 } }
        }
    }
    component FooterButton: Button {
        id: fb
        property color fill: "transparent"
        property color hoverFill: "#2A2A2A"
        property color pressFill: hoverFill
        property color borderColor: "#777777"
        property color textColor: "#EEEEEE"
        implicitHeight: 36
        implicitWidth: label.implicitWidth + 44
        hoverEnabled: true
        opacity: enabled ? 1 : 0.5
        contentItem: Text {
            id: label
            text: fb.text
            color: fb.textColor
            font.pixelSize: 14
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: 10
            color: fb.pressed ? fb.pressFill : fb.hovered ? fb.hoverFill : fb.fill
            border.width: fb.borderColor.a > 0 ? 1 : 0
            border.color: fb.borderColor
        }
    }

    Rectangle {
        id: card
        anchors.fill: parent
        implicitHeight: content.implicitHeight + 36
        color: "#202020"
        radius: 12
        border.width: 1
        border.color: "#555555"

        ColumnLayout {
            id: content
            anchors.fill: parent
            anchors.margins: 18
            spacing: win.compact ? 8 : 14

            // Title bar: drags the window.
            Item {
                id: titleBar
                Layout.fillWidth: true
                Layout.preferredHeight: 30
                MouseArea {
                    anchors.fill: parent
                    onPressed: win.startSystemMove()
                }
                RowLayout {
                    anchors.fill: parent
                    spacing: 10
                    Image {
                        Layout.preferredWidth: 19
                        Layout.preferredHeight: 19
                        sourceSize: Qt.size(19, 19)
                        source: "qrc:/qml/Viviviva/resources/icons/export.svg"
                    }
                    Text {
                        Layout.fillWidth: true
                        text: "Exporter une séquence vidéo"
                        color: "white"
                        font.pixelSize: 18
                    }
                    Button {
                        id: closeButton
                        objectName: "closeButton"
                        Layout.preferredWidth: 26
                        Layout.preferredHeight: 26
                        hoverEnabled: true
                        padding: 0
                        contentItem: Text {
                            text: "✕"
                            color: closeButton.hovered ? "white" : "#B0B0B0"
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }
                        background: Rectangle { radius: 6; color: closeButton.hovered ? "#3A3A3A" : "transparent" }
                        onClicked: win.close()
                    }
                }
            }
            SeparatorBrivane { id: separator; Layout.fillWidth: true; borderColor: "#666666" }

            // The sections scroll when the screen is too low for them: the
            // title bar and the buttons always show.
            Flickable {
                id: sectionsArea
                objectName: "sectionsArea"
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(sections.implicitHeight, win.maxHeight - 36 - titleBar.height
                                                 - separator.height - footer.implicitHeight - footer.Layout.topMargin
                                                 - 3 * content.spacing)
                contentWidth: width
                contentHeight: sections.implicitHeight
                clip: true
                // Dragging selects text in the fields; the wheel and the bar scroll.
                interactive: false
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {
                    objectName: "sectionsScrollBar"
                    policy: sectionsArea.contentHeight > sectionsArea.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                }
                WheelHandler {
                    onWheel: function(event) {
                        sectionsArea.contentY = Math.max(0, Math.min(sectionsArea.contentHeight - sectionsArea.height,
                                                                     sectionsArea.contentY - event.angleDelta.y / 2))
                    }
                }
                ColumnLayout {
                    id: sections
                    // Room for the scroll bar when there is one.
                    width: sectionsArea.width - (sectionsArea.contentHeight > sectionsArea.height ? 12 : 0)
                    spacing: content.spacing

                    SectionTitle { text: "Séquence" }
                    SectionCard {
                        FieldLabel { text: "Caméra" }
                        ComboBoxBrivane {
                            id: cameraBox
                            objectName: "cameraBox"
                            Layout.fillWidth: true
                            model: win.controller ? win.controller.cameraModel : []
                            onActivated: function(i) {
                                win.controller.cameraIndex = i
                                streamBox.currentIndex = win.controller.streamIndex
                            }
                        }
                        FieldLabel { text: "Flux" }
                        ComboBoxBrivane {
                            id: streamBox
                            objectName: "streamBox"
                            Layout.fillWidth: true
                            model: win.controller ? win.controller.streamModel : []
                            enabled: count > 1
                            onActivated: function(i) { win.controller.streamIndex = i }
                        }
                        FieldLabel { text: "Date" }
                        Text {
                            text: win.controller ? win.controller.date : ""
                            color: "white"
                            font.pixelSize: 14
                        }
                        FieldLabel { text: "Plage" }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 6
                            RowLayout {
                                spacing: 8
                                TextFieldBrivane {
                                    id: beginField
                                    objectName: "beginField"
                                    Layout.fillWidth: true
                                    horizontalAlignment: TextInput.AlignHCenter
                                    inputMask: "99:99:99;0"
                                    onEditingFinished: win.controller.beginTime = displayText
                                }
                                Text { text: "→"; color: "#888888"; font.pixelSize: 16 }
                                TextFieldBrivane {
                                    id: endField
                                    objectName: "endField"
                                    Layout.fillWidth: true
                                    horizontalAlignment: TextInput.AlignHCenter
                                    inputMask: "99:99:99;0"
                                    onEditingFinished: win.controller.endTime = displayText
                                }
                            }
                            Text {
                                objectName: "durationText"
                                text: win.controller ? win.controller.durationText : ""
                                font.pixelSize: 12
                                color: win.controller && win.controller.rangeValid ? "#2196F3" : "#FF5555"
                            }
                        }
                    }

                    SectionTitle { text: "Sortie" }
                    SectionCard {
                        FieldLabel { text: "Format" }
                        ComboBoxBrivane {
                            id: formatBox
                            objectName: "formatBox"
                            Layout.fillWidth: true
                            model: win.controller ? win.controller.formatModel : []
                            onActivated: function(i) { win.controller.formatIndex = i }
                        }
                        Item { Layout.preferredWidth: 84; Layout.preferredHeight: 1 }
                        RowLayout {
                            spacing: 10
                            SwitchBrivane {
                                id: audioSwitch
                                objectName: "audioSwitch"
                                iconSource: ""
                                enabled: win.controller ? win.controller.audioAvailable : false
                                onStateToggled: function(on) { win.controller.audioEnabled = on }
                            }
                            Text {
                                text: "Inclure le son"
                                color: audioSwitch.enabled ? "white" : "#757575"
                                font.pixelSize: 14
                            }
                            Text {
                                visible: !audioSwitch.enabled
                                text: "(MP4 uniquement)"
                                color: "#757575"
                                font.pixelSize: 12
                            }
                        }
                    }

                    SectionTitle { text: "Incrustation horodatage" }
                    SectionCard {
                        Item { Layout.preferredWidth: 84; Layout.preferredHeight: 1 }
                        RowLayout {
                            spacing: 10
                            SwitchBrivane {
                                id: overlaySwitch
                                objectName: "overlaySwitch"
                                iconSource: ""
                                onStateToggled: function(on) { win.controller.overlayEnabled = on }
                            }
                            Text { text: "Incruster date et heure"; color: "white"; font.pixelSize: 14 }
                        }
                        FieldLabel { text: "Taille" }
                        ComboBoxBrivane {
                            id: sizeBox
                            objectName: "sizeBox"
                            Layout.fillWidth: true
                            model: win.controller ? win.controller.overlaySizeModel : []
                            enabled: overlaySwitch.checked
                            onActivated: function(i) { win.controller.overlaySizeIndex = i }
                        }
                    }

                    SectionTitle { text: "Destination" }
                    SectionCard {
                        TextFieldBrivane {
                            objectName: "directoryField"
                            Layout.fillWidth: true
                            Layout.columnSpan: 1
                            readOnly: true
                            color: "#B0B0B0"
                            text: win.controller ? win.controller.directory : ""
                        }
                        FooterButton {
                            id: browseButton
                            objectName: "browseButton"
                            text: "Parcourir"
                            implicitHeight: 34
                            implicitWidth: browseRow.implicitWidth + 24
                            contentItem: RowLayout {
                                id: browseRow
                                spacing: 6
                                Image {
                                    Layout.preferredWidth: 15
                                    Layout.preferredHeight: 15
                                    sourceSize: Qt.size(15, 15)
                                    source: "qrc:/qml/Viviviva/resources/icons/folder_white.svg"
                                }
                                Text { text: "Parcourir"; color: "#EEEEEE"; font.pixelSize: 14 }
                            }
                            onClicked: win.controller.chooseDirectory()
                        }
                        RowLayout {
                            Layout.columnSpan: 2
                            Layout.fillWidth: true
                            spacing: 6
                            TextFieldBrivane {
                                id: nameField
                                objectName: "nameField"
                                Layout.fillWidth: true
                                onEditingFinished: win.controller.fileBaseName = text
                            }
                            Text {
                                text: win.controller ? win.controller.extension : ""
                                color: "#757575"
                                font.pixelSize: 14
                            }
                        }
                    }
                }
            }

            RowLayout {
                id: footer
                Layout.fillWidth: true
                Layout.topMargin: 4
                spacing: 10
                Item { Layout.fillWidth: true }
                FooterButton {
                    id: cancelButton
                    objectName: "cancelButton"
                    text: "Annuler"
                    onClicked: win.close()
                }
                FooterButton {
                    id: exportButton
                    objectName: "exportButton"
                    text: "Exporter"
                    fill: "#2196F3"
                    hoverFill: "#1976D2"
                    pressFill: "#1565C0"
                    borderColor: "transparent"
                    textColor: "white"
                    enabled: win.controller ? win.controller.rangeValid : false
                    onClicked: win.startExport()
                }
            }
        }
    }
}
