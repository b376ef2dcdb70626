// What the results list shows before anything is typed: what is searched where, and how to search.
export function IdleTips({ contents, where }: { contents: boolean; where: string }) {
  return contents ? (
    <>
      <b>Find text inside files in {where}</b>
      <div>Searches UTF-8 and BOM-marked UTF-16 text files</div>
      <div>PDFs, Office documents and binary files are skipped</div>
      <div>Narrow by file name or extension in Filters</div>
    </>
  ) : (
    <>
      <b>Search names in {where}</b>
      <div>
        Words match in any order, accents optional — <kbd>resume q3</kbd> finds <em>Q3-Résumé.pdf</em>
      </div>
      <div>
        Use Filters for kind, size and date, or Wildcards like <kbd>*.jpg</kbd>
      </div>
      <div>
        In <em>This folder</em>, <kbd>tag:work</kbd> finds tagged files
      </div>
    </>
  );
}
