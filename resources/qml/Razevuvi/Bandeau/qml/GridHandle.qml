import QtQuick

// A handle on an edge or the corner of the layout grid; reports where it is
// dragged to, in the coordinates of `target`.
Rectangle {
    id: handle
    property bool setsRows: false
    property bool setsCols: false
    property Item target: null
    signal dragged(real x, real y)

    color: handleMouse.containsMouse || handleMouse.pressed ? "#2196F3" : "#3A3A3A"
    radius: 3
    MouseArea {
        id: handleMouse
        anchors.fill: parent
        anchors.margins: -3
        hoverEnabled: true
        cursorShape: handle.setsRows && handle.setsCols ? Qt.SizeFDiagCursor
                   : (handle.setsCols ? Qt.SizeHorCursor : Qt.SizeVerCursor)
        onPositionChanged: function(mouse) {
            if (!pressed || !handle.target)
                return;
            var p = mapToItem(handle.target, mouse.x, mouse.y);
            handle.dragged(p.x, p.y);
        }
    }
}
