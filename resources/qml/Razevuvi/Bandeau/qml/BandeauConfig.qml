import QtQuick
import QtQuick.Controls.Basic

// The camera banner's configuration page. The cameras, the stored layout and
// the switches come from bandeauConfig; the page edits a copy of the tile
// list and hands it back to bandeauConfig.save.
Rectangle {
    id: page
    objectName: "bandeauConfigPage"

    readonly property color backgroundColor: "#202020"
    readonly property color surfaceColor: "#1A1A1A"
    readonly property color fieldColor: "#2A2A2A"
    readonly property color borderColor: "#2F2F2F"
    readonly property color strongBorderColor: "#3A3A3A"
    readonly property color textColor: "#FFFFFF"
    readonly property color secondaryColor: "#B0B0B0"
    readonly property color accentColor: "#2196F3"
    readonly property color dangerColor: "#F44336"
    readonly property string fontFamily: "Public Sans"

    readonly property int maxCams: bandeauConfig.maxCams
    readonly property int maxGridDim: bandeauConfig.maxGridDim
    readonly property int cellSize: Math.max(30, Math.min(64, Math.floor(560 / maxGridDim)))
    readonly property var qualityNames: [qsTr("Qualité vidéo par défaut"), qsTr("Qualité réduite (WAN)"),
                                         qsTr("Qualité mobile (MOBILE)"), qsTr("Qualité optimale (LAN)")]
    readonly property var qualityBadges: ["DEF", "WAN", "MOB", "LAN"]
    readonly property var inheritOnOff: [qsTr("Globale (hérite)"), qsTr("Activé"), qsTr("Désactivé")]

    // The page's own copy of the tiles, replaced as a whole on each edit.
    property var tiles: []
    property int selected: -1
    property int gridRows: 1
    property int gridCols: 1
    property string search: ""
    property var collapsed: ({})

    // Room for the scrolling middle: the screen's height less the margins,
    // the header, the buttons' row and the spacing between them.
    readonly property real middleRoom: bandeauConfig.availableHeight > 0
        ? Math.max(120, bandeauConfig.availableHeight - 40 - header.height - footer.height - 2 * content.spacing)
        : Number.MAX_VALUE

    width: 880
    height: content.implicitHeight + 40
    radius: 10
    color: backgroundColor
    border.width: 1
    border.color: strongBorderColor

    Component.onCompleted: {
        tiles = JSON.parse(JSON.stringify(bandeauConfig.initTiles));
        gridRows = Math.max(bandeauConfig.initGridRows, coveredRows());
        gridCols = Math.max(bandeauConfig.initGridCols, coveredCols());
    }

    // ------------------------------------------------------------ tile list

    function coveredRows() {
        var n = 0;
        for (var i = 0; i < tiles.length; ++i)
            n = Math.max(n, tiles[i].row + tiles[i].rowSpan);
        return n;
    }
    function coveredCols() {
        var n = 0;
        for (var i = 0; i < tiles.length; ++i)
            n = Math.max(n, tiles[i].col + tiles[i].colSpan);
        return n;
    }
    function overlaps(r, c, rs, cs, except) {
        for (var i = 0; i < tiles.length; ++i) {
            if (i === except)
                continue;
            var t = tiles[i];
            if (r < t.row + t.rowSpan && t.row < r + rs && c < t.col + t.colSpan && t.col < c + cs)
                return true;
        }
        return false;
    }
    function tileAt(r, c) {
        for (var i = 0; i < tiles.length; ++i) {
            var t = tiles[i];
            if (r >= t.row && r < t.row + t.rowSpan && c >= t.col && c < t.col + t.colSpan)
                return i;
        }
        return -1;
    }
    function firstUnusedCamera() {
        for (var k = 0; k < bandeauConfig.cameraNames.length; ++k) {
            var used = false;
            for (var i = 0; i < tiles.length; ++i)
                used = used || tiles[i].cameraIndex === k;
            if (!used)
                return k;
        }
        return 0;
    }
    function copyTiles() {
        return JSON.parse(JSON.stringify(tiles));
    }
    function addTile(r, c, rs, cs, cameraIndex, select) {
        var list = copyTiles();
        list.push({row: r, col: c, rowSpan: rs, colSpan: cs, cameraIndex: cameraIndex, quality: -1,
                   timestamp: -1, aspect: -1, motion: -1, overlay: -1});
        tiles = list;
        if (select)
            selected = list.length - 1;
    }
    function removeTile(i) {
        if (i < 0 || i >= tiles.length)
            return;
        var list = copyTiles();
        list.splice(i, 1);
        if (selected === i)
            selected = -1;
        else if (selected > i)
            selected = selected - 1;
        tiles = list;
    }
    function setTileValue(i, key, value) {
        if (i < 0 || i >= tiles.length)
            return;
        var list = copyTiles();
        list[i][key] = value;
        tiles = list;
    }
    function placeTile(i, r, c, rs, cs) {
        var list = copyTiles();
        list[i].row = r;
        list[i].col = c;
        list[i].rowSpan = rs;
        list[i].colSpan = cs;
        tiles = list;
    }
    // A click on a camera: a 1 x 1 tile in the first free cell, in reading order.
    function addCameraToFirstFree(cameraIndex) {
        if (tiles.length >= maxCams)
            return;
        for (var r = 0; r < gridRows; ++r) {
            for (var c = 0; c < gridCols; ++c) {
                if (!overlaps(r, c, 1, 1, -1)) {
                    addTile(r, c, 1, 1, cameraIndex, false);
                    return;
                }
            }
        }
    }
    // A camera dropped on the grid at a cell: that tile gets it, or a new one.
    function dropCamera(cameraIndex, r, c) {
        if (r < 0 || c < 0 || r >= gridRows || c >= gridCols)
            return;
        var i = tileAt(r, c);
        if (i >= 0) {
            setTileValue(i, "cameraIndex", cameraIndex);
            selected = i;
        } else if (tiles.length < maxCams) {
            addTile(r, c, 1, 1, cameraIndex, true);
        }
    }
    // A grid handle dragged to (px, py): whole cells, never below the tiles.
    function resizeGrid(rows, cols, px, py) {
        if (cols)
            gridCols = Math.max(Math.max(1, coveredCols()), Math.min(maxGridDim, Math.round(px / cellSize)));
        if (rows)
            gridRows = Math.max(Math.max(1, coveredRows()), Math.min(maxGridDim, Math.round(py / cellSize)));
    }
    function matches(name) {
        return search === "" || name.toLowerCase().indexOf(search.toLowerCase()) >= 0;
    }
    function matchCount(cameras) {
        var n = 0;
        for (var i = 0; i < cameras.length; ++i)
            n += matches(cameras[i].name) ? 1 : 0;
        return n;
    }
    // Choice lists of the selected tile: index to value and back.
    function switchIndex(value) { return value < 0 ? 0 : (value > 0 ? 1 : 2); }
    function switchValue(index) { return index === 0 ? -1 : (index === 1 ? 1 : 0); }

    // ------------------------------------------------------------ moving the dialog

    MouseArea {
        anchors.fill: parent
        onPressed: bandeauConfig.windowMoveBegin()
        onPositionChanged: bandeauConfig.windowMoveUpdate()
    }

    Column {
        id: content
        x: 20
        y: 20
        width: page.width - 40
        spacing: 14

        // Header.
        Row {
            id: header
            spacing: 10
            Text {
                text: "⚙"
                color: page.accentColor
                font.pixelSize: 20
            }
            PageLabel {
                text: qsTr("Configuration du bandeau")
                font.pixelSize: 17
                font.bold: true
            }
        }

        // What lies between the header and the buttons scrolls when the
        // screen is too low for it: the buttons always show.
        Flickable {
            id: middle
            objectName: "middleArea"
            width: parent.width
            height: Math.min(middleColumn.implicitHeight, page.middleRoom)
            contentWidth: width
            contentHeight: middleColumn.implicitHeight
            clip: true
            // Dragging belongs to the cameras and tiles; the wheel and the bar scroll.
            interactive: false
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {
                objectName: "middleScrollBar"
                policy: middle.contentHeight > middle.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }
            WheelHandler {
                acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
                onWheel: function(event) {
                    middle.contentY = Math.max(0, Math.min(middle.contentHeight - middle.height,
                                                           middle.contentY - event.angleDelta.y / 2));
                }
            }

            Column {
                id: middleColumn
                // Room for the scroll bar when there is one.
                width: middle.width - (middle.contentHeight > middle.height ? 14 : 0)
                spacing: 14

                // Display switches.
                Rectangle {
                    width: parent.width
                    height: displayColumn.implicitHeight + 20
                    radius: 8
                    color: page.surfaceColor
                    border.width: 1
                    border.color: page.borderColor
                    Column {
                        id: displayColumn
                        x: 12
                        y: 10
                        spacing: 8
                        SectionTitle { text: qsTr("AFFICHAGE") }
                        Flow {
                            width: middleColumn.width - 24
                            spacing: 14
                            ConfigCombo {
                                id: qualityCombo
                                objectName: "qualityCombo"
                                width: 230
                                model: page.qualityNames
                                currentIndex: bandeauConfig.initQuality
                            }
                            ConfigSwitch { id: onTopSwitch; objectName: "onTopSwitch"; text: qsTr("Premier plan"); checked: bandeauConfig.initOnTop }
                            ConfigSwitch { id: overlaySwitch; objectName: "overlaySwitch"; text: qsTr("Nom incrusté"); checked: bandeauConfig.initOverlay }
                            ConfigSwitch { id: timestampSwitch; objectName: "timestampSwitch"; text: qsTr("Horodatage"); checked: bandeauConfig.initTimestamp }
                            ConfigSwitch { id: motionSwitch; objectName: "motionSwitch"; text: qsTr("Vidéo sur détection"); checked: bandeauConfig.initMotion }
                            ConfigSwitch { id: aspectSwitch; objectName: "aspectSwitch"; text: qsTr("Conserver le ratio"); checked: bandeauConfig.initAspect }
                        }
                    }
                }

                Row {
                    id: panels
                    spacing: 14
                    readonly property int panelHeight: Math.max(340, gridBox.height + 110)

                    // Cameras of the server, by zone.
                    Rectangle {
                        id: cameraPanel
                        width: 290
                        height: panels.panelHeight
                        radius: 8
                        color: page.surfaceColor
                        border.width: 1
                        border.color: page.borderColor

                        SectionTitle {
                            id: cameraTitle
                            x: 12
                            y: 10
                            text: qsTr("CAMÉRAS DU SERVEUR")
                        }
                        TextField {
                            id: searchField
                            objectName: "searchField"
                            x: 12
                            y: cameraTitle.y + cameraTitle.height + 8
                            width: parent.width - 24
                            height: 28
                            placeholderText: qsTr("Rechercher une caméra…")
                            placeholderTextColor: "#777777"
                            color: page.textColor
                            font.family: page.fontFamily
                            font.pixelSize: 12
                            background: Rectangle {
                                radius: 5
                                color: page.fieldColor
                                border.width: 1
                                border.color: page.strongBorderColor
                            }
                            onTextChanged: page.search = text
                        }
                        Flickable {
                            id: treeView
                            x: 12
                            y: searchField.y + searchField.height + 8
                            width: parent.width - 24
                            height: cameraHint.y - y - 8
                            clip: true
                            contentHeight: tree.implicitHeight
                            boundsBehavior: Flickable.StopAtBounds
                            interactive: false

                            Column {
                                id: tree
                                objectName: "cameraTree"
                                width: treeView.width
                                spacing: 2
                                Repeater {
                                    model: bandeauConfig.cameraTree
                                    delegate: Column {
                                        id: group
                                        required property var modelData
                                        readonly property int shown: page.matchCount(modelData.cameras)
                                        readonly property bool expanded: page.search !== "" || !page.collapsed[modelData.id]
                                        width: tree.width
                                        visible: shown > 0
                                        Rectangle {
                                            objectName: "zoneHeader"
                                            property string zoneName: group.modelData.name
                                            width: parent.width
                                            height: 24
                                            color: "transparent"
                                            PageLabel {
                                                x: 2
                                                anchors.verticalCenter: parent.verticalCenter
                                                text: (group.expanded ? "▾ " : "▸ ") + group.modelData.name + " (" + group.shown + ")"
                                                color: page.secondaryColor
                                                font.bold: true
                                                font.pixelSize: 12
                                            }
                                            MouseArea {
                                                anchors.fill: parent
                                                cursorShape: Qt.PointingHandCursor
                                                onClicked: {
                                                    var c = Object.assign({}, page.collapsed);
                                                    c[group.modelData.id] = !c[group.modelData.id];
                                                    page.collapsed = c;
                                                }
                                            }
                                        }
                                        Repeater {
                                            model: group.expanded ? group.modelData.cameras : []
                                            delegate: Rectangle {
                                                id: cameraRow
                                                objectName: "cameraRow"
                                                required property var modelData
                                                property int cameraIndex: modelData.index
                                                property string cameraName: modelData.name
                                                width: group.width
                                                height: visible ? 24 : 0
                                                visible: page.matches(modelData.name)
                                                radius: 4
                                                color: rowMouse.containsMouse ? page.fieldColor : "transparent"
                                                Rectangle {
                                                    x: 16
                                                    width: 8
                                                    height: 8
                                                    radius: 4
                                                    anchors.verticalCenter: parent.verticalCenter
                                                    color: cameraRow.modelData.connected ? "#4CAF50" : "#777777"
                                                }
                                                PageLabel {
                                                    x: 32
                                                    width: parent.width - 36
                                                    anchors.verticalCenter: parent.verticalCenter
                                                    text: cameraRow.modelData.name
                                                    elide: Text.ElideRight
                                                    font.pixelSize: 12
                                                }
                                                MouseArea {
                                                    id: rowMouse
                                                    anchors.fill: parent
                                                    hoverEnabled: true
                                                    cursorShape: Qt.PointingHandCursor
                                                    property point start
                                                    property bool dragging: false
                                                    onPressed: function(mouse) {
                                                        start = mapToItem(page, mouse.x, mouse.y);
                                                        dragging = false;
                                                    }
                                                    onPositionChanged: function(mouse) {
                                                        if (!pressed)
                                                            return;
                                                        var p = mapToItem(page, mouse.x, mouse.y);
                                                        if (!dragging && Math.abs(p.x - start.x) + Math.abs(p.y - start.y)
                                                                >= Qt.styleHints.startDragDistance)
                                                            dragging = true;
                                                        if (dragging) {
                                                            ghost.text = cameraRow.modelData.name;
                                                            ghost.x = p.x + 8;
                                                            ghost.y = p.y + 8;
                                                            ghost.visible = true;
                                                            var g = mapToItem(gridArea, mouse.x, mouse.y);
                                                            gridArea.showDropPreview(g.x, g.y);
                                                        }
                                                    }
                                                    onReleased: function(mouse) {
                                                        ghost.visible = false;
                                                        gridArea.dropPreview = null;
                                                        if (!dragging) {
                                                            page.addCameraToFirstFree(cameraRow.cameraIndex);
                                                            return;
                                                        }
                                                        dragging = false;
                                                        var g = mapToItem(gridArea, mouse.x, mouse.y);
                                                        if (g.x < 0 || g.y < 0 || g.x >= gridArea.width || g.y >= gridArea.height)
                                                            return;
                                                        page.dropCamera(cameraRow.cameraIndex, Math.floor(g.y / page.cellSize),
                                                                        Math.floor(g.x / page.cellSize));
                                                    }
                                                }
                                            }
                                        }
                                    }
                                }
                            }
                        }
                        Text {
                            id: cameraHint
                            x: 12
                            y: parent.height - height - 10
                            width: parent.width - 24
                            wrapMode: Text.WordWrap
                            text: qsTr("Glissez une caméra sur une tuile (ou une case vide), ou cliquez une caméra pour l'ajouter au premier emplacement libre.")
                            color: page.secondaryColor
                            font.family: page.fontFamily
                            font.pixelSize: 11
                        }
                    }

                    // The layout: grid size, the grid editor and its hint.
                    Rectangle {
                        id: layoutPanel
                        width: middleColumn.width - cameraPanel.width - panels.spacing
                        height: panels.panelHeight
                        radius: 8
                        color: page.surfaceColor
                        border.width: 1
                        border.color: page.borderColor

                        SectionTitle {
                            id: layoutTitle
                            objectName: "layoutTitle"
                            x: 12
                            y: 10
                            text: qsTr("DISPOSITION (%1 / %2 caméras)").arg(page.tiles.length).arg(page.maxCams)
                        }
                        Row {
                            id: gridSize
                            x: 12
                            y: layoutTitle.y + layoutTitle.height + 8
                            spacing: 18
                            PageLabel { objectName: "rowsLabel"; text: qsTr("Lignes") + " : " + page.gridRows; font.pixelSize: 12 }
                            PageLabel { objectName: "colsLabel"; text: qsTr("Colonnes") + " : " + page.gridCols; font.pixelSize: 12 }
                        }
                        Text {
                            id: resizeHint
                            x: 12
                            y: gridSize.y + gridSize.height + 4
                            text: qsTr("Tirez les bords ou le coin de la grille pour la redimensionner.")
                            color: page.secondaryColor
                            font.family: page.fontFamily
                            font.pixelSize: 11
                        }

                        Item {
                            id: gridBox
                            x: 12
                            y: resizeHint.y + resizeHint.height + 10
                            width: page.gridCols * page.cellSize + 12
                            height: page.gridRows * page.cellSize + 12

                            Item {
                                id: gridArea
                                objectName: "gridEditor"
                                width: page.gridCols * page.cellSize
                                height: page.gridRows * page.cellSize

                                property var createStart: null
                                property var createRect: null
                                property var dropPreview: null

                                function cellOf(px, py) {
                                    return {r: Math.max(0, Math.min(page.gridRows - 1, Math.floor(py / page.cellSize))),
                                            c: Math.max(0, Math.min(page.gridCols - 1, Math.floor(px / page.cellSize)))};
                                }
                                function showDropPreview(px, py) {
                                    if (px < 0 || py < 0 || px >= width || py >= height) {
                                        dropPreview = null;
                                        return;
                                    }
                                    dropPreview = cellOf(px, py);
                                }

                                // Cells.
                                Repeater {
                                    model: page.gridRows * page.gridCols
                                    delegate: Rectangle {
                                        required property int index
                                        x: (index % page.gridCols) * page.cellSize + 1
                                        y: Math.floor(index / page.gridCols) * page.cellSize + 1
                                        width: page.cellSize - 2
                                        height: page.cellSize - 2
                                        radius: 4
                                        color: "#242424"
                                        border.width: 1
                                        border.color: page.borderColor
                                    }
                                }

                                // Creating a tile by dragging over free cells.
                                MouseArea {
                                    id: createMouse
                                    anchors.fill: parent
                                    onPressed: function(mouse) {
                                        var cell = gridArea.cellOf(mouse.x, mouse.y);
                                        if (page.tileAt(cell.r, cell.c) >= 0) {
                                            mouse.accepted = false;
                                            return;
                                        }
                                        gridArea.createStart = cell;
                                        gridArea.createRect = {r: cell.r, c: cell.c, rs: 1, cs: 1};
                                    }
                                    onPositionChanged: function(mouse) {
                                        if (!gridArea.createStart)
                                            return;
                                        var cell = gridArea.cellOf(mouse.x, mouse.y);
                                        var s = gridArea.createStart;
                                        gridArea.createRect = {r: Math.min(s.r, cell.r), c: Math.min(s.c, cell.c),
                                                               rs: Math.abs(s.r - cell.r) + 1, cs: Math.abs(s.c - cell.c) + 1};
                                    }
                                    onReleased: {
                                        var rect = gridArea.createRect;
                                        gridArea.createStart = null;
                                        gridArea.createRect = null;
                                        if (!rect || page.tiles.length >= page.maxCams
                                                || page.overlaps(rect.r, rect.c, rect.rs, rect.cs, -1))
                                            return;
                                        page.addTile(rect.r, rect.c, rect.rs, rect.cs, page.firstUnusedCamera(), true);
                                    }
                                }
                                Rectangle {
                                    visible: gridArea.createRect !== null
                                    x: visible ? gridArea.createRect.c * page.cellSize : 0
                                    y: visible ? gridArea.createRect.r * page.cellSize : 0
                                    width: visible ? gridArea.createRect.cs * page.cellSize : 0
                                    height: visible ? gridArea.createRect.rs * page.cellSize : 0
                                    radius: 5
                                    color: "#332196F3"
                                    border.width: 1
                                    border.color: visible && page.overlaps(gridArea.createRect.r, gridArea.createRect.c,
                                                                            gridArea.createRect.rs, gridArea.createRect.cs, -1)
                                                  ? page.dangerColor : page.accentColor
                                }

                                // Tiles.
                                Repeater {
                                    model: page.tiles
                                    delegate: Rectangle {
                                        id: tile
                                        objectName: "gridTile"
                                        required property var modelData
                                        required property int index
                                        property int tileIndex: index
                                        property point pressPoint
                                        property var moveTarget: null
                                        property var sizeTarget: null
                                        readonly property bool isSelected: page.selected === index
                                        readonly property string cameraName: modelData.cameraIndex >= 0
                                            && modelData.cameraIndex < bandeauConfig.cameraNames.length
                                            ? bandeauConfig.cameraNames[modelData.cameraIndex] : "—"
                                        x: modelData.col * page.cellSize + 2
                                        y: modelData.row * page.cellSize + 2
                                        width: modelData.colSpan * page.cellSize - 4
                                        height: modelData.rowSpan * page.cellSize - 4
                                        radius: 5
                                        color: "#2B3440"
                                        border.width: isSelected ? 2 : 1
                                        border.color: isSelected ? page.accentColor : page.strongBorderColor
                                        clip: true

                                        PageLabel {
                                            x: 5
                                            y: 4
                                            width: parent.width - 10
                                            text: tile.cameraName
                                            elide: Text.ElideRight
                                            font.pixelSize: 11
                                            font.bold: true
                                        }
                                        Row {
                                            x: 5
                                            y: parent.height - height - 4
                                            spacing: 2
                                            Repeater {
                                                model: {
                                                    var b = [];
                                                    var t = tile.modelData;
                                                    if (t.quality >= 0)
                                                        b.push({text: page.qualityBadges[t.quality], on: true});
                                                    var keys = [["timestamp", "H"], ["aspect", "R"], ["overlay", "N"], ["motion", "D"]];
                                                    for (var k = 0; k < keys.length; ++k) {
                                                        if (t[keys[k][0]] >= 0)
                                                            b.push({text: keys[k][1], on: t[keys[k][0]] > 0});
                                                    }
                                                    return b;
                                                }
                                                delegate: Rectangle {
                                                    required property var modelData
                                                    width: badgeText.implicitWidth + 6
                                                    height: 14
                                                    radius: 3
                                                    color: modelData.on ? page.accentColor : "#555555"
                                                    Text {
                                                        id: badgeText
                                                        anchors.centerIn: parent
                                                        text: parent.modelData.text
                                                        color: page.textColor
                                                        font.pixelSize: 9
                                                        font.bold: true
                                                    }
                                                }
                                            }
                                        }

                                        MouseArea {
                                            id: tileMouse
                                            anchors.fill: parent
                                            hoverEnabled: true
                                            acceptedButtons: Qt.LeftButton | Qt.RightButton
                                            cursorShape: Qt.SizeAllCursor
                                            onPressed: function(mouse) {
                                                if (mouse.button === Qt.RightButton) {
                                                    page.removeTile(tile.index);
                                                    return;
                                                }
                                                page.selected = tile.index;
                                                tile.pressPoint = mapToItem(gridArea, mouse.x, mouse.y);
                                                tile.moveTarget = null;
                                            }
                                            onPositionChanged: function(mouse) {
                                                if (!pressed || !(pressedButtons & Qt.LeftButton))
                                                    return;
                                                var p = mapToItem(gridArea, mouse.x, mouse.y);
                                                var t = tile.modelData;
                                                var r = t.row + Math.round((p.y - tile.pressPoint.y) / page.cellSize);
                                                var c = t.col + Math.round((p.x - tile.pressPoint.x) / page.cellSize);
                                                r = Math.max(0, Math.min(page.gridRows - t.rowSpan, r));
                                                c = Math.max(0, Math.min(page.gridCols - t.colSpan, c));
                                                tile.moveTarget = (r === t.row && c === t.col) ? null : {r: r, c: c};
                                            }
                                            onReleased: {
                                                var target = tile.moveTarget;
                                                tile.moveTarget = null;
                                                var t = tile.modelData;
                                                if (target && !page.overlaps(target.r, target.c, t.rowSpan, t.colSpan, tile.index))
                                                    page.placeTile(tile.index, target.r, target.c, t.rowSpan, t.colSpan);
                                            }
                                        }
                                        Text {
                                            objectName: "tileRemove"
                                            visible: tileMouse.containsMouse || removeMouse.containsMouse
                                            anchors.right: parent.right
                                            anchors.top: parent.top
                                            anchors.rightMargin: 4
                                            text: "✕"
                                            color: page.dangerColor
                                            font.pixelSize: 12
                                            MouseArea {
                                                id: removeMouse
                                                anchors.fill: parent
                                                anchors.margins: -3
                                                hoverEnabled: true
                                                cursorShape: Qt.PointingHandCursor
                                                onClicked: page.removeTile(tile.index)
                                            }
                                        }
                                        // The resize handle of the selected tile.
                                        Text {
                                            visible: tile.isSelected
                                            anchors.right: parent.right
                                            anchors.bottom: parent.bottom
                                            anchors.rightMargin: 2
                                            text: "◢"
                                            color: page.accentColor
                                            font.pixelSize: 12
                                            MouseArea {
                                                anchors.fill: parent
                                                anchors.margins: -3
                                                cursorShape: Qt.SizeFDiagCursor
                                                onPositionChanged: function(mouse) {
                                                    var p = mapToItem(gridArea, mouse.x, mouse.y);
                                                    var t = tile.modelData;
                                                    var r = Math.max(t.row, Math.min(page.gridRows - 1, Math.floor(p.y / page.cellSize)));
                                                    var c = Math.max(t.col, Math.min(page.gridCols - 1, Math.floor(p.x / page.cellSize)));
                                                    tile.sizeTarget = {rs: r - t.row + 1, cs: c - t.col + 1};
                                                }
                                                onReleased: {
                                                    var s = tile.sizeTarget;
                                                    tile.sizeTarget = null;
                                                    var t = tile.modelData;
                                                    if (s && (s.rs !== t.rowSpan || s.cs !== t.colSpan)
                                                            && !page.overlaps(t.row, t.col, s.rs, s.cs, tile.index))
                                                        page.placeTile(tile.index, t.row, t.col, s.rs, s.cs);
                                                }
                                            }
                                        }
                                        // Where a move or a resize would put the tile.
                                        Rectangle {
                                            parent: gridArea
                                            z: 5
                                            readonly property var m: tile.moveTarget
                                            readonly property var s: tile.sizeTarget
                                            visible: m !== null || s !== null
                                            x: m ? m.c * page.cellSize : tile.modelData.col * page.cellSize
                                            y: m ? m.r * page.cellSize : tile.modelData.row * page.cellSize
                                            width: (s ? s.cs : tile.modelData.colSpan) * page.cellSize
                                            height: (s ? s.rs : tile.modelData.rowSpan) * page.cellSize
                                            radius: 5
                                            color: "transparent"
                                            border.width: 2
                                            border.color: (m && page.overlaps(m.r, m.c, tile.modelData.rowSpan, tile.modelData.colSpan, tile.index))
                                                          || (s && page.overlaps(tile.modelData.row, tile.modelData.col, s.rs, s.cs, tile.index))
                                                          ? page.dangerColor : page.accentColor
                                        }
                                    }
                                }

                                // Where a dragged camera would land.
                                Rectangle {
                                    visible: gridArea.dropPreview !== null
                                    x: visible ? gridArea.dropPreview.c * page.cellSize : 0
                                    y: visible ? gridArea.dropPreview.r * page.cellSize : 0
                                    width: page.cellSize
                                    height: page.cellSize
                                    radius: 5
                                    color: "#332196F3"
                                    border.width: 2
                                    border.color: page.accentColor
                                }
                            }

                            // Handles that resize the grid, never below the tiles.
                            GridHandle {
                                objectName: "colsHandle"
                                setsCols: true
                                target: gridArea
                                onDragged: function(px, py) { page.resizeGrid(false, true, px, py); }
                                x: gridArea.width + 3
                                y: 0
                                width: 6
                                height: gridArea.height
                            }
                            GridHandle {
                                objectName: "rowsHandle"
                                setsRows: true
                                target: gridArea
                                onDragged: function(px, py) { page.resizeGrid(true, false, px, py); }
                                x: 0
                                y: gridArea.height + 3
                                width: gridArea.width
                                height: 6
                            }
                            GridHandle {
                                objectName: "cornerHandle"
                                setsRows: true
                                setsCols: true
                                target: gridArea
                                onDragged: function(px, py) { page.resizeGrid(true, true, px, py); }
                                x: gridArea.width + 2
                                y: gridArea.height + 2
                                width: 9
                                height: 9
                            }
                        }

                        Text {
                            objectName: "gridHint"
                            x: 12
                            y: gridBox.y + gridBox.height + 8
                            width: parent.width - 24
                            wrapMode: Text.WordWrap
                            text: page.tiles.length === 0
                                  ? qsTr("Glissez sur la grille pour créer une tuile caméra.")
                                  : qsTr("Glissez pour créer · déplacez · coin ◢ pour redimensionner · ✕ ou clic droit pour retirer.")
                            color: page.secondaryColor
                            font.family: page.fontFamily
                            font.pixelSize: 11
                        }
                    }
                }

                // The selected tile's camera and overrides, on one row under
                // its title and buttons.
                Rectangle {
                    id: selectedPanel
                    objectName: "selectedPanel"
                    readonly property var tile: page.selected >= 0 && page.selected < page.tiles.length
                                                ? page.tiles[page.selected] : null
                    visible: tile !== null
                    width: parent.width
                    height: visible ? selectedColumn.implicitHeight + 20 : 0
                    radius: 8
                    color: page.surfaceColor
                    border.width: 1
                    border.color: page.borderColor
                    Column {
                        id: selectedColumn
                        x: 12
                        y: 10
                        width: selectedPanel.width - 24
                        spacing: 6
                        Item {
                            width: parent.width
                            height: tileButtons.height
                            SectionTitle {
                                anchors.verticalCenter: parent.verticalCenter
                                text: qsTr("Tuile sélectionnée")
                            }
                            Row {
                                id: tileButtons
                                anchors.right: parent.right
                                spacing: 10
                                ConfigButton {
                                    objectName: "removeTileButton"
                                    text: qsTr("Retirer la tuile")
                                    onClicked: page.removeTile(page.selected)
                                }
                                ConfigButton {
                                    objectName: "applyButton"
                                    text: qsTr("Appliquer")
                                    onClicked: page.selected = -1
                                }
                            }
                        }
                        // Three columns of a label and its choice, two rows.
                        Grid {
                            id: tileChoices
                            columns: 6
                            columnSpacing: 8
                            rowSpacing: 6
                            verticalItemAlignment: Grid.AlignVCenter
                            readonly property real comboWidth: (selectedColumn.width - 5 * columnSpacing
                                - Math.max(cameraLabel.implicitWidth, overlayLabel.implicitWidth)
                                - Math.max(qualityLabel.implicitWidth, timestampLabel.implicitWidth)
                                - Math.max(motionLabel.implicitWidth, aspectLabel.implicitWidth)) / 3
                            PageLabel { id: cameraLabel; text: qsTr("Caméra"); font.pixelSize: 11; color: page.secondaryColor }
                            ConfigCombo {
                                objectName: "tileCameraCombo"
                                width: tileChoices.comboWidth
                                model: bandeauConfig.cameraNames
                                currentIndex: selectedPanel.tile ? selectedPanel.tile.cameraIndex : -1
                                onActivated: function(i) { page.setTileValue(page.selected, "cameraIndex", i); }
                            }
                            PageLabel { id: qualityLabel; text: qsTr("Qualité"); font.pixelSize: 11; color: page.secondaryColor }
                            ConfigCombo {
                                objectName: "tileQualityCombo"
                                width: tileChoices.comboWidth
                                model: [qsTr("Globale (hérite)")].concat(page.qualityNames)
                                currentIndex: selectedPanel.tile ? selectedPanel.tile.quality + 1 : 0
                                onActivated: function(i) { page.setTileValue(page.selected, "quality", i - 1); }
                            }
                            PageLabel { id: motionLabel; text: qsTr("Vidéo sur détection"); font.pixelSize: 11; color: page.secondaryColor }
                            ConfigCombo {
                                objectName: "tile_motionCombo"
                                width: tileChoices.comboWidth
                                model: page.inheritOnOff
                                currentIndex: selectedPanel.tile ? page.switchIndex(selectedPanel.tile.motion) : 0
                                onActivated: function(i) { page.setTileValue(page.selected, "motion", page.switchValue(i)); }
                            }
                            PageLabel { id: overlayLabel; text: qsTr("Nom incrusté"); font.pixelSize: 11; color: page.secondaryColor }
                            ConfigCombo {
                                objectName: "tile_overlayCombo"
                                width: tileChoices.comboWidth
                                model: page.inheritOnOff
                                currentIndex: selectedPanel.tile ? page.switchIndex(selectedPanel.tile.overlay) : 0
                                onActivated: function(i) { page.setTileValue(page.selected, "overlay", page.switchValue(i)); }
                            }
                            PageLabel { id: timestampLabel; text: qsTr("Horodatage"); font.pixelSize: 11; color: page.secondaryColor }
                            ConfigCombo {
                                objectName: "tile_timestampCombo"
                                width: tileChoices.comboWidth
                                model: page.inheritOnOff
                                currentIndex: selectedPanel.tile ? page.switchIndex(selectedPanel.tile.timestamp) : 0
                                onActivated: function(i) { page.setTileValue(page.selected, "timestamp", page.switchValue(i)); }
                            }
                            PageLabel { id: aspectLabel; text: qsTr("Format"); font.pixelSize: 11; color: page.secondaryColor }
                            ConfigCombo {
                                objectName: "tile_aspectCombo"
                                width: tileChoices.comboWidth
                                model: [qsTr("Globale (hérite)"), qsTr("Conserver le ratio"), qsTr("Étirer")]
                                currentIndex: selectedPanel.tile ? page.switchIndex(selectedPanel.tile.aspect) : 0
                                onActivated: function(i) { page.setTileValue(page.selected, "aspect", page.switchValue(i)); }
                            }
                        }
                    }
                }
            }
        }

        // Auto-launch and the two ways out.
        Item {
            id: footer
            width: parent.width
            height: 34
            ConfigSwitch {
                id: autoLaunchSwitch
                objectName: "autoLaunchSwitch"
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Lancer à la connexion")
                checked: bandeauConfig.initAutoLaunch
            }
            Row {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 10
                ConfigButton {
                    objectName: "cancelButton"
                    text: qsTr("Annuler")
                    onClicked: bandeauConfig.cancel()
                }
                ConfigButton {
                    objectName: "saveButton"
                    primary: true
                    enabledButton: page.tiles.length > 0
                    text: qsTr("Enregistrer")
                    onClicked: bandeauConfig.save(page.gridRows, page.gridCols, qualityCombo.currentIndex,
                                                  onTopSwitch.checked, overlaySwitch.checked, motionSwitch.checked,
                                                  timestampSwitch.checked, aspectSwitch.checked,
                                                  autoLaunchSwitch.checked, page.tiles)
                }
            }
        }
    }

    // The name of a camera being dragged.
    Rectangle {
        id: ghost
        property alias text: ghostText.text
        visible: false
        z: 100
        width: ghostText.implicitWidth + 16
        height: 24
        radius: 5
        color: "#CC2196F3"
        Text {
            id: ghostText
            anchors.centerIn: parent
            color: "#FFFFFF"
            font.family: page.fontFamily
            font.pixelSize: 12
        }
    }
}
