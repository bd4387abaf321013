import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// A month calendar that marks the days holding recordings and steps only
// through the months that hold some.
Rectangle {
    id: cal
    objectName: "customCalendar"
    property bool compact: true
    property date currentMonth: firstOfMonth(new Date())
    property var selectedDate: null
    property var availableDates
    signal dateSelected(date date)

    readonly property var frLocale: Qt.locale("fr_FR")
    readonly property int outerMargin: compact ? 8 : 12
    readonly property int headerHeight: compact ? 36 : 44
    readonly property int dayNameHeight: compact ? 18 : 22
    readonly property int rowSpacing: compact ? 6 : 10
    readonly property int headerFont: compact ? 14 : 16
    readonly property int dayNameFont: compact ? 10 : 12
    readonly property int dayFont: compact ? 12 : 15
    readonly property int gridSpacing: 4

    readonly property var availableSet: normalizeAll(availableDates)
    readonly property var availableMonths: monthsOf(availableSet)
    readonly property string shownMonthKey: monthKey(currentMonth)
    readonly property int shownMonthIndex: availableMonths.indexOf(shownMonthKey)
    readonly property bool canPrevious: enabled && shownMonthIndex > 0
    readonly property bool canNext: enabled && shownMonthIndex >= 0 && shownMonthIndex < availableMonths.length - 1
    readonly property int leadingBlanks: (currentMonth.getDay() - frLocale.firstDayOfWeek + 7) % 7
    readonly property int daysInMonth: new Date(currentMonth.getFullYear(), currentMonth.getMonth() + 1, 0).getDate()
    readonly property int cellCount: Math.ceil((leadingBlanks + daysInMonth) / 7) * 7
    readonly property int weekRows: cellCount / 7
    readonly property int cellSide: Math.max(0, Math.floor((grid.width - 6 * gridSpacing) / 7))

    implicitWidth: compact ? 280 : 360
    implicitHeight: 2 * outerMargin + headerHeight + dayNameHeight + 2 * rowSpacing + weekRows * cellSide
                    + (weekRows - 1) * gridSpacing
    color: "#121212"
    radius: 10
    border.width: 1
    border.color: Qt.rgba(1, 1, 1, 0.08)

    function firstOfMonth(d) { return new Date(d.getFullYear(), d.getMonth(), 1) }
    function pad2(n) { return n < 10 ? "0" + n : "" + n }
    function formatDay(d) { return d.getFullYear() + "-" + pad2(d.getMonth() + 1) + "-" + pad2(d.getDate()) }
    function monthKey(d) { return d.getFullYear() + "-" + pad2(d.getMonth() + 1) }
    function normalize(v) {
        if (v instanceof Date)
            return formatDay(v)
        var s = "" + v
        var m = s.match(/^(\d{4})[-\/](\d{1,2})[-\/](\d{1,2})$/)
        if (m)
            return formatDay(new Date(parseInt(m[1], 10), parseInt(m[2], 10) - 1, parseInt(m[3], 10)))
        var t = Date.parse(s)
        if (!isNaN(t))
            return formatDay(new Date(t))
        return s
    }
    function valuesOf(v) {
        if (v === null || v === undefined)
            return []
        if (typeof v === "string") {
            var s = v.trim()
            if (s.length > 0 && (s[0] === "[" || s[0] === "\"")) {
                try {
                    var parsed = JSON.parse(s)
                    return Array.isArray(parsed) ? parsed : [parsed]
                } catch (e) {
                }
            }
            return s.split(/[,;\s]+/).filter(function(x) { return x.length > 0 })
        }
        if (Array.isArray(v))
            return v
        if (typeof Set !== "undefined" && v instanceof Set)
            return Array.from(v)
        if (typeof v === "object" && v.length !== undefined) {
            var out = []
            for (var i = 0; i < v.length; ++i)
                out.push(v[i])
            return out
        }
        return [v]
    }
    function normalizeAll(v) {
        var set = {}
        var values = valuesOf(v)
        for (var i = 0; i < values.length; ++i)
            set[normalize(values[i])] = true
        return set
    }
    function monthsOf(set) {
        var months = {}
        for (var k in set) {
            if (k.length >= 7)
                months[k.substr(0, 7)] = true
        }
        return Object.keys(months).sort()
    }
    function isAvailable(d) { return availableSet[formatDay(d)] === true }
    function isSelected(d) {
        return selectedDate !== null && selectedDate !== undefined && selectedDate instanceof Date
               && !isNaN(selectedDate.getTime()) && formatDay(selectedDate) === formatDay(d)
    }
    function showMonth(key) {
        var p = key.split("-")
        currentMonth = new Date(parseInt(p[0], 10), parseInt(p[1], 10) - 1, 1)
    }
    function title() {
        var t = currentMonth.toLocaleDateString(frLocale, "MMMM yyyy")
        return t.length > 0 ? t.charAt(0).toUpperCase() + t.slice(1) : t
    }

    onCurrentMonthChanged: {
        if (currentMonth.getDate() !== 1)
            currentMonth = firstOfMonth(currentMonth)
    }
    onAvailableMonthsChanged: {
        if (availableMonths.length > 0 && availableMonths.indexOf(shownMonthKey) < 0)
            showMonth(availableMonths[0])
    }

    component NavButton: Button {
        id: nb
        padding: 6
        hoverEnabled: true
        opacity: enabled ? 1 : 0.3
        contentItem: Text {
            text: nb.text
            color: nb.enabled ? "white" : "#9e9e9e"
            font.pixelSize: cal.headerFont
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: 6
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.1)
            color: nb.pressed ? Qt.rgba(1, 1, 1, 0.18) : nb.hovered ? Qt.rgba(1, 1, 1, 0.1) : "transparent"
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: cal.outerMargin
        spacing: cal.rowSpacing

        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: cal.headerHeight
            NavButton {
                objectName: "previousMonth"
                text: "‹"
                enabled: cal.canPrevious
                onClicked: cal.showMonth(cal.availableMonths[cal.shownMonthIndex - 1])
            }
            Text {
                objectName: "monthTitle"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: cal.title()
                font.bold: true
                font.pixelSize: cal.headerFont
                color: cal.enabled && (cal.canPrevious || cal.canNext) ? "white" : "#9e9e9e"
            }
            NavButton {
                objectName: "nextMonth"
                text: "›"
                enabled: cal.canNext
                onClicked: cal.showMonth(cal.availableMonths[cal.shownMonthIndex + 1])
            }
        }
        Row {
            Layout.fillWidth: true
            Layout.preferredHeight: cal.dayNameHeight
            spacing: cal.gridSpacing
            Repeater {
                model: 7
                delegate: Text {
                    width: cal.cellSide
                    height: cal.dayNameHeight
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    text: cal.frLocale.standaloneDayName((cal.frLocale.firstDayOfWeek + index) % 7,
                                                         Locale.NarrowFormat).toUpperCase()
                    color: "white"
                    font.pixelSize: cal.dayNameFont
                }
            }
        }
        Grid {
            id: grid
            objectName: "dayGrid"
            Layout.fillWidth: true
            Layout.fillHeight: true
            columns: 7
            spacing: cal.gridSpacing
            Repeater {
                model: cal.cellCount
                delegate: Rectangle {
                    id: cell
                    readonly property int day: index - cal.leadingBlanks + 1
                    readonly property bool blank: day < 1 || day > cal.daysInMonth
                    readonly property date cellDate: new Date(cal.currentMonth.getFullYear(),
                                                              cal.currentMonth.getMonth(), Math.max(1, day))
                    readonly property bool available: !blank && cal.isAvailable(cellDate)
                    readonly property bool selected: !blank && cal.isSelected(cellDate)
                    objectName: blank ? "blank" : "day" + day
                    width: cal.cellSide
                    height: cal.cellSide
                    radius: 10
                    color: selected ? "#2196F3"
                         : (available && cellMouse.containsMouse && cal.enabled) ? Qt.rgba(1, 1, 1, 0.1) : "transparent"
                    border.width: available && !selected ? 1 : 0
                    border.color: Qt.rgba(1, 1, 1, 0.1)
                    Text {
                        anchors.centerIn: parent
                        visible: !cell.blank
                        text: cell.day
                        font.pixelSize: cal.dayFont
                        font.bold: cell.selected
                        color: cell.available ? "white" : "#8a8a8a"
                    }
                    MouseArea {
                        id: cellMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        enabled: !cell.blank
                        onClicked: {
                            if (!cell.available || !cal.enabled)
                                return
                            cal.selectedDate = cell.cellDate
                            cal.dateSelected(cell.cellDate)
                        }
                    }
                }
            }
        }
    }
}
