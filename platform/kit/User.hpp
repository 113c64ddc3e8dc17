#pragma once
// The one way to act on the screens, for tests and front ends alike. Each action checks what a
// person could touch: the target must be visible in the key window, no alert may be up (except
// for acting on that alert), and no shown progress indicator may cover it (an indicator on a view
// covers everything inside that view; bar buttons and the back button belong to the navigation
// controller's view). A refused action does nothing, returns false and says why in lastRefusal().
#include <cstddef>
#include <string>

#include "platform/kit/Alert.hpp"
#include "platform/kit/ProgressHUD.hpp"
#include "platform/kit/Table.hpp"

namespace kit {

class User {
public:
    static bool touchRow(TableView& table, IndexPath indexPath);
    static bool tap(const BarButtonItemPtr& item);
    static bool back(NavigationController& nav);
    static bool type(TextField& field, std::string text);
    static bool chooseAction(AlertController& alert, std::size_t index);
    static bool chooseAction(AlertController& alert, const std::string& title);
    static bool tapHUDButton(ProgressHUD& hud);

    // Where bar buttons of a visible controller sit: its navigation controller's view, else its own.
    static std::shared_ptr<View> barHost(ViewController& vc);
    // A shown indicator on the view or on any view above it.
    static bool isCovered(const View& view);
    static const std::string& lastRefusal();
};

}  // namespace kit
