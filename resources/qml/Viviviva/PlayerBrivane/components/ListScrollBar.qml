import QtQuick

// The lists' scroll bar: shown only when the list's content overflows.
Rectangle {
    id: bar
    property Flickable list: null
    readonly property bool overflow: list && list.contentHeight > list.height
    readonly property real visibleFraction: list && list.contentHeight > 0 ? list.height / list.contentHeight : 1
    readonly property real startFraction: list && list.contentHeight > 0 ? list.contentY / list.contentHeight : 0

    width: 6
    radius: 3
    color: "#2a2a2a"
    opacity: overflow ? 1 : 0
    visible: opacity > 0
    Behavior on opacity { NumberAnimation { duration: 150 } }

    function scrollTo(y) {
        if (!list)
            return
        list.contentY = Math.max(0, Math.min(list.contentHeight - list.height, y))
    }

    Rectangle {
        id: thumb
        objectName: "scrollThumb"
        width: bar.width
        radius: 3
        height: Math.max(40, bar.height * bar.visibleFraction)
        y: drag.drag.active ? y : bar.height * bar.startFraction
        Behavior on y {
            enabled: !drag.drag.active
            NumberAnimation { duration: 80; easing.type: Easing.OutCubic }
        }
        color: drag.containsMouse || drag.pressed ? "#aaaaaa" : "#777777"
        opacity: drag.containsMouse || drag.pressed ? 0.9 : 0.5
        MouseArea {
            id: drag
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.OpenHandCursor
            drag.target: thumb
            drag.axis: Drag.YAxis
            drag.minimumY: 0
            drag.maximumY: bar.height - thumb.height
            onPositionChanged: if (drag.active) bar.list.contentY = (thumb.y / bar.height) * bar.list.contentHeight
            onReleased: bar.list.contentY = (thumb.y / bar.height) * bar.list.contentHeight
        }
    }
    MouseArea {
        anchors.fill: parent
        z: -1
        enabled: bar.visible
        onWheel: function(wheel) {
            bar.scrollTo(bar.list.contentY + (wheel.angleDelta.y < 0 ? 60 : -60) * Math.max(1, Math.abs(wheel.angleDelta.y) / 120))
        }
    }
}
