// The settings dialog opens a language's index.html with "?p=" and the topic
// it was asked from; only the help pages of that folder are followed.
(function () {
  var page = new URLSearchParams(window.location.search).get("p");
  if (page === "lexicon.html" || page === "configuration.html")
    window.location.replace(page + window.location.hash);
})();
