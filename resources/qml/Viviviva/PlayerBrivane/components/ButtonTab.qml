import QtQuick
import QtQuick.Controls.Basic

TabButton {
    id: root
    property string iconSource: ""
    property bool noBackground: false
    property color backgroundColor: "transparent"
    property color borderColor: "transparent"

    implicitWidth: 48
    implicitHeight: 48
    width: 48
    height: 48
    padding: 15
    hoverEnabled: true

    contentItem: Item {
        Image {
            anchors.centerIn: parent
            width: 18; height: 18
            sourceSize: Qt.size(18, 18)
            source: root.iconSource
        }
    }
    background: Rectangle {
        radius: 10
        color: root.noBackground ? "transparent"
             : (root.checked || root.hovered) ? "#3E3E3E" : root.backgroundColor
        border.width: root.noBackground ? 0 : 1
        border.color: root.borderColor
    }
}
