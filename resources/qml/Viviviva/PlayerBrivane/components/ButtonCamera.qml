import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The camera selector: a combo box over entries with the role "camera".
Rectangle {
    id: root
    property alias model: combo.model
    property alias currentIndex: combo.currentIndex
    readonly property alias count: combo.count
    readonly property alias displayText: combo.displayText
    property string placeholderText: "Aucune caméra"
    property alias comboBox: combo
    signal cameraChanged(int index)

    implicitHeight: 48
    height: 48
    radius: 10
    border.color: "grey"
    border.width: 1
    color: mouse.pressed ? Qt.rgba(128 / 255, 128 / 255, 128 / 255, 0.25)
         : mouse.containsMouse ? Qt.rgba(128 / 255, 128 / 255, 128 / 255, 0.15) : "transparent"

    RowLayout {
        anchors.fill: parent
        anchors.margins: 15
        spacing: 15
        Item {
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
            Image {
                anchors.centerIn: parent
                width: 18; height: 18
                sourceSize: Qt.size(18, 18)
                source: "qrc:/qml/Viviviva/resources/icons/camera.svg"
            }
        }
        Rectangle {
            Layout.preferredWidth: 1
            Layout.preferredHeight: 30
            color: "grey"
        }
        ComboBox {
            id: combo
            objectName: "cameraCombo"
            Layout.fillWidth: true
            Layout.fillHeight: true
            textRole: "camera"
            enabled: count > 0
            font.pixelSize: 14
            onCurrentIndexChanged: root.cameraChanged(currentIndex)

            background: Item {}
            indicator: Item {}
            contentItem: Text {
                text: combo.count > 0 ? combo.displayText : root.placeholderText
                color: combo.count > 0 ? "#dddddd" : "grey"
                font.pixelSize: 14
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            delegate: ItemDelegate {
                width: dropDown.width - 2
                height: 48
                highlighted: combo.highlightedIndex === index
                contentItem: RowLayout {
                    spacing: 15
                    Image {
                        Layout.preferredWidth: 18
                        Layout.preferredHeight: 18
                        sourceSize: Qt.size(18, 18)
                        source: "qrc:/qml/Viviviva/resources/icons/camera.svg"
                    }
                    Rectangle {
                        Layout.preferredWidth: 1
                        Layout.preferredHeight: 30
                        color: "white"
                    }
                    Text {
                        Layout.fillWidth: true
                        text: model.camera
                        color: highlighted ? "#ffffff" : "#dddddd"
                        font.pixelSize: 14
                        elide: Text.ElideRight
                    }
                }
                background: Rectangle { color: "#1A1A1A" }
            }
            popup: Popup {
                id: dropDown
                parent: root
                y: root.height
                x: 0
                width: root.width
                padding: 1
                closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
                height: Math.min(Math.min(combo.count, 8) * 48, Screen.height / 2) + 2
                contentItem: Rectangle {
                    color: "black"
                    radius: 5
                    clip: true
                    ListView {
                        id: dropList
                        anchors.fill: parent
                        clip: true
                        model: dropDown.visible ? combo.delegateModel : null
                        currentIndex: combo.highlightedIndex
                        ScrollBar.vertical: ScrollBar {
                            id: dropBar
                            width: 6
                            policy: dropList.contentHeight > dropList.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
                            contentItem: Rectangle {
                                radius: 3
                                color: "white"
                                opacity: (dropBar.hovered || dropBar.pressed) ? 1.0 : 0.3
                                Behavior on opacity { NumberAnimation { duration: 200 } }
                            }
                            background: Rectangle { color: "#333333" }
                        }
                    }
                }
                background: Rectangle {
                    color: "transparent"
                    radius: 5
                    border.color: "white"
                    border.width: 1
                }
            }
        }
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: {
            if (!combo.enabled)
                return
            if (combo.popup.visible)
                combo.popup.close()
            else
                combo.popup.open()
        }
    }
}
