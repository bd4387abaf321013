import QtQuick
import QtQuick.Controls.Basic

Switch {
    id: root
    property string iconSource: "qrc:/qml/Viviviva/resources/icons/double-chevron.svg"
    readonly property color accent: "#2196F3"
    signal stateToggled(bool state)

    text: ""
    padding: 0
    implicitWidth: 35
    implicitHeight: 18
    onToggled: stateToggled(checked)

    indicator: Rectangle {
        implicitWidth: 35
        implicitHeight: 18
        radius: 9
        border.width: 1
        border.color: root.checked ? root.accent : "white"
        color: root.checked ? Qt.rgba(0x21 / 255, 0x96 / 255, 0xF3 / 255, 0.18) : "transparent"
        Rectangle {
            width: 18; height: 18
            radius: 9
            x: root.checked ? parent.width - width : 0
            color: root.checked ? root.accent : "white"
            Behavior on x { NumberAnimation { duration: 150 } }
            Image {
                anchors.centerIn: parent
                width: 9; height: 9
                sourceSize: Qt.size(9, 9)
                visible: root.iconSource !== ""
                source: root.iconSource
            }
        }
    }
    contentItem: Item {}
}
