#pragma once
// What the file library page shows: the filter, search and sort settings,
// the listed rows, the selection and the menu and hover flags. The list
// itself is a plain vector of lean rows with an id → row index: its changes
// reach the page as FileLogic's row signals (appended rows, one changed or
// removed row), so a stored change redraws one row and never the whole list.
// Plain values; UI thread only.

#include <QString>

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "app/framework/observable.h"
#include "app/pages/file/file_row.h"

// One option of the sort-field list: the stored field name and its label.
struct FileTimeDropdownItem {
    QString value;
    QString label;
    bool operator==(const FileTimeDropdownItem&) const = default;
};

struct FileState {
    fw::Observable<QString> currentFilterButton{QStringLiteral("all")};
    fw::Observable<QString> searchKey;
    fw::Observable<std::int64_t> totalCount{0};
    // The listed rows, in load order, each id once. Changed only through
    // the row calls below, which keep the index.
    std::vector<FileRow> projects;
    // The project the pointer is over, 0 for none (plain: rows hear of it
    // through FileLogic).
    std::int64_t hoveredProjectId = 0;
    fw::Observable<bool> isHeaderHover{false};
    fw::Observable<bool> isSortHover{false};
    fw::Observable<bool> isMoreHover{false};
    fw::Observable<bool> isMenuOpen{false};
    fw::Observable<std::int64_t> menuProjectId{0};
    // The selection in selection order; one entry per project id (rows
    // compare equal by id).
    fw::Observable<std::vector<FileRow>> selectedProjects;
    fw::Observable<bool> hasSelection{false};
    int currentPage = 0;  // plain: the next page to load
    fw::Observable<bool> hasMore{true};
    fw::Observable<bool> isLoading{false};
    fw::Observable<bool> isSelectAll{false};
    fw::Observable<bool> isDesc{true};
    fw::Observable<QString> timeSort{QStringLiteral("updateTime")};

    bool isSelected(std::int64_t projectId) const {
        for (const auto& p : selectedProjects()) {
            if (p.id == projectId) return true;
        }
        return false;
    }
    // The listed row of `projectId`, or -1.
    int rowOf(std::int64_t projectId) const {
        const auto it = m_rowIndex.find(projectId);
        return it == m_rowIndex.end() ? -1 : it->second;
    }
    bool isHovered(std::int64_t projectId) const { return projectId != 0 && hoveredProjectId == projectId; }

    void clearRows() {
        projects = {};
        m_rowIndex = {};
    }
    void setRows(std::vector<FileRow> rows) {
        clearRows();
        appendRows(std::move(rows));
    }
    // Appends the rows whose ids are not listed yet; answers how many.
    int appendRows(std::vector<FileRow> rows) {
        // Room grows by a quarter at a time: doubling would leave up to half
        // of a long list's room unused.
        const size_t needed = projects.size() + rows.size();
        if (needed > projects.capacity()) projects.reserve(std::max(needed, projects.size() + projects.size() / 4));
        int added = 0;
        for (auto& row : rows) {
            if (!m_rowIndex.emplace(row.id, int(projects.size())).second) continue;
            projects.push_back(std::move(row));
            ++added;
        }
        return added;
    }
    void removeRow(int row) {
        m_rowIndex.erase(projects[size_t(row)].id);
        projects.erase(projects.begin() + row);
        for (size_t i = size_t(row); i < projects.size(); ++i) m_rowIndex[projects[i].id] = int(i);
    }

private:
    std::unordered_map<std::int64_t, int> m_rowIndex;
};
