/*
 * Serves the rows of a table from a small set of cells. cellForRow asks the data source for a cell
 * on demand, and the data source can call dequeueReusableCell, which takes one from the pool or
 * has a prototype build it. Cells in use are kept by index path; scrolling and reloading move them
 * to the pool under their reuse identifier.
 */
#include "platform/kit/Table.hpp"

#include <algorithm>

#include "platform/kit/RunLoop.hpp"

namespace kit {

TableViewCell::TableViewCell(Style style, std::string reuseIdentifier)
    : style_(style), reuseIdentifier_(std::move(reuseIdentifier)) {
    // In the other style this pointer stays null, so users have to test it as prepareForReuse
    // does.
    if (style_ == Style::Subtitle) detailTextLabel_ = std::make_shared<Label>();
}

void TableViewCell::prepareForReuse() {
    // Fonts, subviews and the hidden flag are not reset here, so code that changes them for one
    // row must set them for every row.
    textLabel_->text.reset();
    if (detailTextLabel_) detailTextLabel_->text.reset();
    imageView_->image.reset();
    accessoryType = Accessory::None;
}

void TableView::registerPrototype(const std::string& reuseIdentifier, CellFactory factory) {
    prototypes_[reuseIdentifier] = std::move(factory);
}

TableViewCellPtr TableView::dequeueReusableCell(const std::string& reuseIdentifier, IndexPath) {
    auto& pool = pool_[reuseIdentifier];
    if (!pool.empty()) {
        TableViewCellPtr cell = pool.back();
        // Taken out before it is handed over, so two rows cannot share one cell.
        pool.pop_back();
        cell->prepareForReuse();
        return cell;
    }
    auto it = prototypes_.find(reuseIdentifier);
    if (it == prototypes_.end() || !it->second) return nullptr;
    ++cellsMade_;
    return it->second(reuseIdentifier);
}

void TableView::reloadData() {
    assertMainThread("TableView::reloadData");
    // The next cellForRow then asks the data source again for each row; no cell is fetched during
    // the reload itself.
    for (auto& [ip, cell] : cells_) pool_[cell->reuseIdentifier()].push_back(cell);
    cells_.clear();
    const int total = numberOfRowsTotal();
    // Data that shrank past the first shown row sends the table back to the top: with 30 rows
    // left, a first of 40 becomes 0 but 20 stays.
    if (first_ >= total) first_ = 0;
    changed(Change::Content);
}

std::vector<IndexPath> TableView::allIndexPaths() {
    std::vector<IndexPath> all;
    if (!dataSource_) return all;
    const int sections = dataSource_->numberOfSections(*this);
    for (int s = 0; s < sections; ++s) {
        const int rows = dataSource_->numberOfRows(*this, s);
        for (int r = 0; r < rows; ++r) all.push_back({s, r});
    }
    return all;
}

int TableView::numberOfRowsTotal() {
    if (!dataSource_) return 0;
    int total = 0;
    const int sections = dataSource_->numberOfSections(*this);
    for (int s = 0; s < sections; ++s) total += dataSource_->numberOfRows(*this, s);
    return total;
}

void TableView::setVisibleRange(int first, int count) {
    first_ = std::max(0, first);
    count_ = count;
    // Done before observers are told, so cells of rows that left are already in the pool when the
    // new rows ask for theirs.
    recycleInvisible(visibleIndexPaths());
    changed(Change::Content);
}

std::vector<IndexPath> TableView::visibleIndexPaths() {
    std::vector<IndexPath> all = allIndexPaths();
    if (count_ < 0) return all;
    // Both ends are clamped to the row count: with 25 rows, first 20 and count 10 give rows 20 to
    // 24, and a first of 30 gives none.
    const auto begin = std::min<std::size_t>(static_cast<std::size_t>(first_), all.size());
    const auto end = std::min<std::size_t>(begin + static_cast<std::size_t>(count_), all.size());
    return {all.begin() + static_cast<std::ptrdiff_t>(begin), all.begin() + static_cast<std::ptrdiff_t>(end)};
}

TableViewCellPtr TableView::cellForRow(IndexPath indexPath) {
    // A row keeps its cell until it is recycled, so repeated calls do not ask the data source
    // again.
    auto it = cells_.find(indexPath);
    if (it != cells_.end()) return it->second;
    const auto visible = visibleIndexPaths();
    if (!dataSource_ || std::find(visible.begin(), visible.end(), indexPath) == visible.end()) return nullptr;
    TableViewCellPtr cell = dataSource_->cellForRow(*this, indexPath);
    if (cell) cells_[indexPath] = cell;
    return cell;
}

void TableView::recycleInvisible(const std::vector<IndexPath>& visible) {
    for (auto it = cells_.begin(); it != cells_.end();) {
        if (std::find(visible.begin(), visible.end(), it->first) == visible.end()) {
            // Pooled before the erase, which destroys the map's pointer to the cell.
            pool_[it->second->reuseIdentifier()].push_back(it->second);
            it = cells_.erase(it);
        } else {
            ++it;
        }
    }
}

TableViewController::TableViewController() {
    // The table stores plain pointers to this controller, so a table that outlives it must not use
    // them.
    table_->setDataSource(this);
    table_->setDelegate(this);
    table_->setOwner(this);
}

}  // namespace kit
