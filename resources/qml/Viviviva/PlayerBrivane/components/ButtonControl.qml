import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

Button {
    id: root
    property string iconSource: ""
    property int iconSize: 20
    property string labelText: ""
    property bool isHighlighted: false
    property string tooltipText: ""

    Layout.preferredWidth: 40
    Layout.preferredHeight: 40
    implicitWidth: 40
    implicitHeight: 40
    padding: 0
    hoverEnabled: true
    opacity: pressed ? 0.7 : 1.0

    contentItem: Item {
        Image {
            anchors.centerIn: parent
            visible: root.iconSource !== ""
            width: root.iconSize; height: root.iconSize
            sourceSize: Qt.size(root.iconSize, root.iconSize)
            source: root.iconSource === "" ? ""
                    : "qrc:/qml/Viviviva/resources/icons/" + root.iconSource + ".svg"
            opacity: root.enabled ? 1.0 : 0.5
        }
        Text {
            anchors.centerIn: parent
            visible: root.iconSource === ""
            text: root.labelText
            font.pixelSize: 11
            font.bold: true
            // The highlighted one stays readable while disabled, on a darker fill.
            color: root.enabled ? "white" : root.isHighlighted ? "#CFCFCF" : "grey"
        }
    }
    background: Rectangle {
        radius: 10
        border.color: "grey"
        border.width: 1
        color: root.isHighlighted ? (root.enabled ? "grey" : "#4A4A4A")
             : root.hovered ? Qt.rgba(128 / 255, 128 / 255, 128 / 255, 0.15) : "transparent"
    }

    ToolTip.visible: hovered && tooltipText !== ""
    ToolTip.delay: 500
    ToolTip.timeout: 2000
    ToolTip.text: tooltipText
}
