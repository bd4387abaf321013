import QtQuick
import QtQuick.Controls.Basic

// The zoomable 24-hour bar of the selected day: video minutes, alarm and
// tag marks, preview strip, ruler and read position. Laid out from its
// bottom edge: ruler, bar, preview strip, marks.
Item {
    id: root
    objectName: "timeline"

    readonly property real dayMs: 86400000
    property real zoomFactor: 1.0
    readonly property real minZoomFactor: 1.0
    readonly property real maxZoomFactor: 100
    property real timelineOffsetX: 0.0
    property int currentPosition: 0
    property int cursorPosition: 0
    property bool cursorShown: false
    property var videoSegments: []
    property var markers: []
    property var alarms: []
    property var previews: []
    property real minSpacingPx: 80
    property int dragThreshold: 5

    // Pointer state.
    property bool dragging: false
    property bool dragMoved: false
    property real lastDragX: 0
    property real pendingClickMs: -1

    // Derived geometry.
    readonly property real barWidth: bar.width
    readonly property real dayPixels: barWidth * zoomFactor
    readonly property real tickStep: computeStep(dayPixels)
    // Ticks of the whole day at the step; only those in view are made.
    readonly property int tickCount: Math.ceil(dayMs / tickStep)
    readonly property int firstTick: dayPixels > 0
        ? Math.max(0, Math.ceil(-timelineOffsetX / dayPixels * dayMs / tickStep - 1e-6)) : 0
    readonly property int lastTick: dayPixels > 0
        ? Math.min(tickCount - 1, Math.floor((barWidth - timelineOffsetX) / dayPixels * dayMs / tickStep + 1e-6)) : -1
    readonly property int ticksMade: Math.max(0, lastTick - firstTick + 1)
    readonly property real slotWidth: 96
    readonly property real slotPeriod: dayPixels > 0 ? slotWidth / dayPixels * dayMs : 60000
    readonly property real visibleStart: timeOfX(-200)
    readonly property real visibleEnd: timeOfX(barWidth + 200)
    property var previewSlots: []

    implicitHeight: 40

    function xOf(ms) { return ms / dayMs * barWidth * zoomFactor + timelineOffsetX }
    function timeOfX(x) {
        if (barWidth * zoomFactor <= 0)
            return 0
        var r = (x - timelineOffsetX) / (barWidth * zoomFactor)
        r = Math.max(0, Math.min(1, r))
        return Math.floor(r * dayMs)
    }
    function markMs(text) {
        var s = "" + text
        if (s.length < 14)
            return -1
        return parseInt(s.substr(8, 2), 10) * 3600000 + parseInt(s.substr(10, 2), 10) * 60000
             + parseInt(s.substr(12, 2), 10) * 1000
    }
    function pad2(n) { return n < 10 ? "0" + n : "" + n }
    function hhmm(ms) {
        var m = Math.floor(ms / 60000)
        return pad2(Math.floor(m / 60) % 24) + ":" + pad2(m % 60)
    }
    function hhmmss(ms) {
        var s = Math.floor(ms / 1000)
        return pad2(Math.floor(s / 3600) % 24) + ":" + pad2(Math.floor(s / 60) % 60) + ":" + pad2(s % 60)
    }
    function computeStep(p) {
        if (!(p > 0))
            return 3600000
        var wanted = dayMs / (p / minSpacingPx)
        var steps = [60000, 120000, 300000, 600000, 900000, 1800000, 3600000, 7200000, 86400000]
        for (var i = 0; i < steps.length; ++i) {
            if (steps[i] >= wanted)
                return steps[i]
        }
        return 86400000
    }
    function boundOffset() {
        var low = barWidth - barWidth * zoomFactor
        timelineOffsetX = Math.min(0, Math.max(low, timelineOffsetX))
    }
    function moveCursor() { cursorPosition = Math.floor(xOf(currentPosition)) }
    function resetZoom() {
        zoomFactor = 1.0
        timelineOffsetX = 0
        moveCursor()
    }
    function firstPreviewMs() { return previews.length > 0 ? Number(previews[0].ms) : 0 }
    function lastPreviewMs() { return previews.length > 0 ? Number(previews[previews.length - 1].ms) : 0 }
    function fitPreviews() {
        var first = firstPreviewMs(), last = lastPreviewMs()
        if (previews.length === 0 || last <= first)
            return
        var span = last - first
        zoomFactor = Math.max(minZoomFactor, Math.min(maxZoomFactor, dayMs / (1.1 * span)))
        var centre = (first + last) / 2
        timelineOffsetX = barWidth / 2 - centre / dayMs * barWidth * zoomFactor
        boundOffset()
        moveCursor()
    }
    function wheelZoom(x, delta) {
        var zoomIn = delta > 0
        if ((zoomIn && zoomFactor >= maxZoomFactor) || (!zoomIn && zoomFactor <= minZoomFactor))
            return
        var n = (zoomFactor - 1) / 99
        var base = 1 + Math.min(Math.abs(delta) / 500, 0.3)
        var z = zoomIn ? zoomFactor * (1 + (base - 1) * (1 - n) * (1 - n)) : zoomFactor / base
        z = Math.max(minZoomFactor, Math.min(maxZoomFactor, z))
        if (Math.abs(z - zoomFactor) < 0.0001)
            return
        var r = (x - timelineOffsetX) / (barWidth * zoomFactor)
        r = Math.max(0, Math.min(1, r))
        zoomFactor = z
        timelineOffsetX = x - r * barWidth * z
        boundOffset()
        moveCursor()
    }
    function nearestPreview(t) {
        var best = -1, bestDist = 60000
        for (var i = 0; i < previews.length; ++i) {
            var d = Math.abs(Number(previews[i].ms) - t)
            if (d < bestDist) {
                best = i
                bestDist = d
            }
        }
        return best < 0 ? "" : previews[best].url
    }
    function rebuildSlots() {
        var out = []
        var first = firstPreviewMs(), last = lastPreviewMs()
        var dt = slotPeriod
        if (previews.length > 0 && last > first && barWidth > 0 && dt > 0) {
            for (var t = first; t <= last; t += dt) {
                if (t + dt >= visibleStart && t <= visibleEnd)
                    out.push({ "ms": t, "url": nearestPreview(t) })
            }
        }
        previewSlots = out
    }

    function safeList(name) {
        if (typeof videoWidget === "undefined" || !videoWidget || typeof videoWidget[name] !== "function")
            return []
        var l = videoWidget[name]()
        return l ? l : []
    }
    function loadVideos() {
        var starts = safeList("day_timestamp_list")
        var segs = []
        for (var i = 0; i < starts.length; ++i)
            segs.push({ "start": Number(starts[i]), "end": Number(starts[i]) + 60000 })
        videoSegments = segs
    }
    function loadAll() {
        loadVideos()
        markers = safeList("day_tags_list_string")
        alarms = safeList("day_alarm_list_string")
        previews = safeList("day_preview_list_string")
    }

    onSlotPeriodChanged: rebuildSlots()
    onVisibleStartChanged: rebuildSlots()
    onVisibleEndChanged: rebuildSlots()
    onPreviewsChanged: rebuildSlots()
    onZoomFactorChanged: moveCursor()
    onTimelineOffsetXChanged: moveCursor()
    onBarWidthChanged: {
        timelineOffsetX = barWidth / 2 - currentPosition / dayMs * barWidth * zoomFactor
        boundOffset()
        moveCursor()
    }

    Component.onCompleted: {
        resetZoom()
        loadAll()
    }

    Connections {
        target: typeof videoWidget !== "undefined" ? videoWidget : null
        ignoreUnknownSignals: true
        function onTimeChanged() {
            var p = videoWidget.get_current_read_time_is_ms()
            if (p !== root.currentPosition) {
                root.currentPosition = p
                root.cursorShown = true
                root.moveCursor()
            }
        }
        function onDataChanged() {
            root.videoSegments = []
            root.resetZoom()
            root.loadAll()
            root.currentPosition = 0
            root.cursorShown = false
            root.moveCursor()
        }
    }

    Timer {
        id: clickTimer
        interval: 200
        repeat: false
        onTriggered: {
            if (root.pendingClickMs < 0 || root.dragMoved)
                return
            videoWidget.set_zestream_reader_read_timestamp("" + root.pendingClickMs)
            root.pendingClickMs = -1
            root.cursorShown = true
        }
    }

    // Ruler.
    Item {
        id: ruler
        objectName: "ruler"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 20
        clip: true
        Repeater {
            objectName: "rulerTicks"
            model: root.ticksMade
            delegate: Item {
                objectName: "rulerTick"
                readonly property real ms: (root.firstTick + index) * root.tickStep
                x: root.xOf(ms)
                width: 1
                height: 20
                // A tick outside the view draws neither its line nor its label.
                visible: x >= 0 && x < ruler.width
                Rectangle { width: 1; height: 10; color: "#AAAAAA" }
                Text {
                    objectName: "rulerLabel"
                    y: 9
                    // Centred on its tick, shifted inside the ruler at its
                    // edges; one wider than the ruler is left out.
                    x: Math.max(-parent.x, Math.min(ruler.width - parent.x - width, -width / 2))
                    visible: width <= ruler.width
                    text: root.hhmm(parent.ms)
                    font.pixelSize: 10
                    color: "#CCCCCC"
                }
            }
        }
    }

    // Bar.
    Rectangle {
        id: bar
        objectName: "bar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: ruler.top
        height: 10
        color: "#484848"
        border.width: 1
        border.color: "#D9D9D9"
        radius: 10
        Item {
            id: inner
            objectName: "barInner"
            anchors.fill: parent
            anchors.margins: 2
            clip: true
            Repeater {
                model: root.videoSegments
                delegate: Rectangle {
                    x: root.xOf(modelData.start)
                    width: Math.max(1, root.xOf(modelData.end) - root.xOf(modelData.start))
                    height: inner.height
                    color: "#B81414"
                }
            }
        }
    }

    // Preview strip.
    Item {
        id: strip
        objectName: "previewStrip"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: bar.top
        anchors.bottomMargin: 5
        height: 96
        clip: true
        visible: root.previews.length > 0
        z: 0
        Repeater {
            model: root.previewSlots
            delegate: Image {
                x: root.xOf(modelData.ms)
                width: 96
                height: 96
                source: modelData.url
                asynchronous: true
                fillMode: Image.PreserveAspectFit
                opacity: status === Image.Ready ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }
            }
        }
    }

    // The pointer over the timeline: hover time, clicks, drags, wheel.
    MouseArea {
        id: pointer
        objectName: "timelineMouse"
        anchors.left: parent.left
        anchors.right: parent.right
        y: strip.y - 25
        height: ruler.y + ruler.height + 10 - y
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        cursorShape: root.dragging ? Qt.ClosedHandCursor : Qt.PointingHandCursor
        z: 1

        onPressed: function(mouse) {
            if (mouse.button !== Qt.LeftButton)
                return
            root.dragMoved = false
            root.lastDragX = mouse.x
            root.dragging = root.zoomFactor > 1
        }
        onPositionChanged: function(mouse) {
            if (!root.dragging)
                return
            var dx = mouse.x - root.lastDragX
            root.lastDragX = mouse.x
            if (Math.abs(dx) > root.dragThreshold)
                root.dragMoved = true
            root.timelineOffsetX += dx
            root.boundOffset()
            root.moveCursor()
        }
        onReleased: root.dragging = false
        onClicked: function(mouse) {
            if (mouse.button === Qt.RightButton) {
                root.resetZoom()
                return
            }
            if (root.dragMoved)
                return
            root.pendingClickMs = root.timeOfX(mouse.x)
            clickTimer.restart()
        }
        onDoubleClicked: function(mouse) {
            if (mouse.button !== Qt.LeftButton)
                return
            clickTimer.stop()
            root.pendingClickMs = -1
            root.fitPreviews()
        }
        onWheel: function(wheel) {
            root.wheelZoom(wheel.x, wheel.angleDelta.y)
        }
    }

    // Alarm and tag marks, in the bar's inner coordinates.
    Item {
        id: marks
        x: inner.x + bar.x
        width: inner.width
        y: (strip.visible ? strip.y - 3 : bar.y) - 25
        height: 25
        z: 2
        Repeater {
            model: root.alarms
            delegate: Rectangle {
                objectName: "alarmStem"
                x: root.xOf(root.markMs(modelData.datetime)) - 3
                width: 6
                height: 25
                color: "#F9EE00"
                MouseArea {
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onEntered: {
                        var path = videoWidget.get_alarm_thumbnail_path(modelData.datetime)
                        var g = mapToGlobal(mouseX, mouseY)
                        previewPopup.showAtGlobal(Math.round(g.x), Math.round(g.y), path, modelData.datetime)
                    }
                    onExited: previewPopup.hidePopup()
                    onClicked: videoWidget.set_zestream_reader_read_timestamp(modelData.datetime)
                }
            }
        }
        Repeater {
            model: root.markers
            delegate: Rectangle {
                id: tagStem
                objectName: "tagStem"
                x: root.xOf(root.markMs(modelData.tag_datetime)) - 3
                width: 6
                height: 25
                color: "#00FF00"
                property bool tipShown: false
                Timer {
                    id: tipTimer
                    interval: 400
                    onTriggered: tagStem.tipShown = true
                }
                MouseArea {
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onEntered: tipTimer.restart()
                    onExited: {
                        tipTimer.stop()
                        tagStem.tipShown = false
                    }
                    onClicked: videoWidget.set_zestream_reader_read_timestamp(modelData.tag_datetime)
                }
                Item {
                    objectName: "tagTooltip"
                    visible: tagStem.tipShown
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: parent.height + 12
                    width: tipText.implicitWidth + 20
                    height: tipText.implicitHeight + 20
                    z: 10
                    Canvas {
                        width: 12; height: 12
                        anchors.horizontalCenter: parent.horizontalCenter
                        y: -12
                        onPaint: {
                            var c = getContext("2d")
                            c.fillStyle = Qt.rgba(80 / 255, 79 / 255, 81 / 255, 0.70)
                            c.beginPath()
                            c.moveTo(6, 0); c.lineTo(12, 12); c.lineTo(0, 12)
                            c.closePath()
                            c.fill()
                        }
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: 8
                        color: Qt.rgba(80 / 255, 79 / 255, 81 / 255, 0.70)
                    }
                    Text {
                        id: tipText
                        objectName: "tagTooltipText"
                        anchors.centerIn: parent
                        text: modelData.tag_name + " - "
                              + (modelData.tag_description ? modelData.tag_description : "Marqueur standard")
                        color: "white"
                        font.pixelSize: 13
                        font.family: "Arial"
                        font.weight: Font.Medium
                        horizontalAlignment: Text.AlignHCenter
                    }
                }
            }
        }
    }

    // Read position, above everything.
    Rectangle {
        id: cursorLine
        objectName: "cursor"
        z: 3
        width: 3
        x: bar.x + root.cursorPosition - 1
        y: strip.visible ? strip.y : bar.y
        height: bar.y + bar.height + 10 - y
        color: "#21F3F3"
        visible: root.cursorShown && root.cursorPosition >= root.timelineOffsetX
                 && root.cursorPosition <= root.timelineOffsetX + root.barWidth * root.zoomFactor
    }

    // Time under the pointer.
    Rectangle {
        id: hoverTip
        objectName: "hoverTip"
        z: 4
        visible: pointer.containsMouse
        width: hoverText.implicitWidth + 10
        height: hoverText.implicitHeight + 6
        x: Math.max(0, Math.min(root.width - width, pointer.mouseX - width / 2))
        y: pointer.y + pointer.height - height
        color: "#333333"
        radius: 3
        Text {
            id: hoverText
            anchors.centerIn: parent
            text: root.hhmmss(root.timeOfX(pointer.mouseX))
            color: "white"
            font.pixelSize: 12
        }
    }
}
