// Shows the view of a screen object: spec is {view, screen}.
import QtQuick

Loader {
    id: loader
    property var spec: ({})
    onSpecChanged: {
        if (spec && spec.view)
            loader.setSource(spec.view, { screen: spec.screen })
        else
            loader.source = ""
    }
}
