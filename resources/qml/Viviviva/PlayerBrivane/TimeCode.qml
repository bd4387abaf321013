import QtQuick

// The read position as "HH:MM:SS"; kept across a new day until the next move.
Item {
    id: root
    objectName: "timeCode"
    property string text: "00:00:00"
    implicitWidth: 120
    implicitHeight: 40
    width: 120
    height: 40

    function pad2(n) { return n < 10 ? "0" + n : "" + n }

    Text {
        anchors.centerIn: parent
        text: root.text
        color: "white"
        font.pixelSize: 16
        font.bold: true
    }
    Connections {
        target: typeof videoWidget !== "undefined" ? videoWidget : null
        ignoreUnknownSignals: true
        function onTimeChanged() {
            var ms = videoWidget.get_current_read_time_is_ms() % 86400000
            var s = Math.floor(ms / 1000)
            root.text = root.pad2(Math.floor(s / 3600)) + ":" + root.pad2(Math.floor(s / 60) % 60) + ":"
                      + root.pad2(s % 60)
        }
    }
}
