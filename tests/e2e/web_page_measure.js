// A function that a test calls in a loaded file list page with the words to find: it measures the
// page as the browser laid it out, works its sorting and finding, and gives back what it saw.
(function (findWords) {
  "use strict";
  var started = performance.now();
  var width = document.documentElement.clientWidth;
  function box(element) {
    var rect = element.getBoundingClientRect();
    return [Math.round(rect.left * 10) / 10, Math.round(rect.right * 10) / 10];
  }
  function shown(element) {
    var rect = element.getBoundingClientRect();
    var style = getComputedStyle(element);
    return rect.width > 0 && rect.height > 0 && style.visibility === "visible" &&
        style.display !== "none" && +style.opacity > 0;
  }
  // A description as text: its lines joined by "\n", without the mark of a missing file.
  function descriptionText(cell) {
    var text = "";
    cell.childNodes.forEach(function (node) {
      if (node.nodeType === Node.TEXT_NODE) text += node.data;
      else if (node.nodeName === "BR") text += "\n";
      else if (!node.classList.contains("mark")) text += node.textContent;
    });
    return text.replace(/\n$/, "");
  }
  // Each line of a description (the text between <br>s): its characters, its width and how many
  // line boxes it took. One range for all (the browser keeps every live range up to date through
  // each later change of the page, which would make the sorting slow).
  var range = document.createRange();
  function lines(cell) {
    var result = [];
    cell.childNodes.forEach(function (node) {
      if (node.nodeType !== Node.TEXT_NODE || node.data === "") return;
      range.selectNodeContents(node);
      var tops = {};
      [].forEach.call(range.getClientRects(), function (rect) { tops[Math.round(rect.top)] = 1; });
      result.push({chars: [...node.data].length, width: range.getBoundingClientRect().width,
                   boxes: Object.keys(tops).length});
    });
    return result;
  }

  var result = {width: width, viewport: innerWidth,
                scroll_width: document.documentElement.scrollWidth, too_wide: [], entries: [],
                columns: [], fonts: [], aligns: []};
  document.querySelectorAll("body *").forEach(function (element) {
    if (!shown(element)) return;
    var rect = element.getBoundingClientRect();
    if (rect.left < -0.5 || rect.right > width + 0.5) {
      result.too_wide.push(element.tagName + " " + element.textContent.slice(0, 40) + " " +
                           rect.left + ".." + rect.right);
    }
  });
  var tables = [].slice.call(document.querySelectorAll("section table"));
  tables.forEach(function (table) {
    var area = +table.closest("section").id.replace("area-", "");
    [].forEach.call(table.tBodies[0].rows, function (row) {
      var description = row.cells[4];
      result.entries.push({
        area: area, name: row.cells[0].textContent, description: descriptionText(description),
        visible: shown(row) && [].every.call(row.cells, function (cell, i) {
          return i === 4 && description.textContent === "" || shown(cell);
        }),
        clipped: [].some.call(row.cells, function (cell) {
          return cell.scrollWidth > cell.clientWidth + 1;
        }),
        lines: lines(description)
      });
    });
    var first = table.tBodies[0].rows[0];
    result.columns.push([].map.call(first.cells, box).concat(
        [].map.call(table.tHead.rows[0].cells, box)));
    result.fonts.push([].map.call(first.cells, function (cell) {
      return getComputedStyle(cell).fontFamily + " " + getComputedStyle(cell).fontSize;
    }).concat([].map.call(table.tHead.rows[0].cells, function (cell) {
      return getComputedStyle(cell).fontFamily + " " + getComputedStyle(cell).fontSize;
    })));
    result.aligns.push([1, 3].map(function (i) {
      return getComputedStyle(first.cells[i]).textAlign + " " +
          getComputedStyle(table.tHead.rows[0].cells[i]).textAlign;
    }));
  });
  range.detach();
  result.measure_ms = performance.now() - started;
  // From the start of the navigation to the end of the page's load event (its script has run).
  var navigation = performance.getEntriesByType("navigation")[0];
  result.load_ms = navigation ? navigation.loadEventEnd - navigation.startTime : -1;

  // Sorting: the headings of the first table are its buttons; every area is sorted.
  function column(index, key) {
    return tables.map(function (table) {
      return [].map.call(table.tBodies[0].rows, function (row) { return key(row.cells[index]); });
    });
  }
  function bytes(cell) { return +cell.title.replace(/\D/g, ""); }
  function text(cell) { return cell.textContent; }
  function click(index) {
    var start = performance.now();
    tables[0].tHead.rows[0].cells[index].querySelector("button").click();
    void document.body.offsetHeight;  // the new layout
    return performance.now() - start;
  }
  result.sorting = {};
  if (tables.length) {
    result.sorting.size_ms = click(1);
    result.sorting.size_ascending = column(1, bytes);
    click(1);
    result.sorting.size_descending = column(1, bytes);
    result.sorting.name_ms = click(0);
    result.sorting.name_ascending = column(0, text);
    click(3);
    result.sorting.count_ascending = column(3, function (cell) { return +cell.textContent; });
    result.sorting.date_ms = click(2);
    result.sorting.date_ascending = column(2, text);
    result.sorting.sort_state =
        tables[tables.length - 1].tHead.rows[0].cells[2].getAttribute("aria-sort");
  }

  // Finding: the words typed into the page's search field.
  var input = document.querySelector(".tools input[type=search]");
  result.finding = {field: !!input && shown(input)};
  if (input) {
    input.value = findWords;
    input.dispatchEvent(new Event("input"));
    result.finding.shown = [];
    tables.forEach(function (table) {
      [].forEach.call(table.tBodies[0].rows, function (row) {
        if (shown(row)) result.finding.shown.push(row.cells[0].textContent);
      });
    });
    result.finding.sections = [].filter.call(document.querySelectorAll("section"), shown).length;
    result.finding.said = document.querySelector(".tools output").textContent;
    input.value = "";
    input.dispatchEvent(new Event("input"));
    result.finding.shown_after_clearing =
        [].filter.call(document.querySelectorAll("tbody tr"), shown).length;
  }

  return result;
})
