#pragma once
// Interface files as code: a named set of screen factories and cell prototypes, defined by each
// program's main (no static initialisation order to worry about).
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/kit/Table.hpp"

namespace kit {

class Storyboard : public std::enable_shared_from_this<Storyboard> {
public:
    using Factory = std::function<ViewControllerPtr()>;
    struct Definition {
        std::map<std::string, Factory> screens;
        std::map<std::string, TableView::CellFactory> cells;
        std::string initial;
    };

    // Defines (or replaces) a storyboard.
    static void define(const std::string& name, Definition definition);
    // None when no storyboard of that name was defined.
    static std::shared_ptr<Storyboard> named(const std::string& name);

    // A new screen; a table screen gets every cell prototype. None for an unknown identifier.
    ViewControllerPtr instantiate(const std::string& identifier);
    ViewControllerPtr instantiateInitial();

    explicit Storyboard(Definition definition) : definition_(std::move(definition)) {}

private:
    Definition definition_;
};

}  // namespace kit
