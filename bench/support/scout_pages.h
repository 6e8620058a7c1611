/*
 * Generates synthetic HTML pages in memory, with no files or network involved. A small
 * pseudo-random generator picks Italian words, and its state is passed by reference so that
 * successive calls go on with the sequence. Each page is a fixed head and menu, then five kinds of
 * block in rotation until the target size is near, then a fixed footer. The set of pages is built
 * once on first use and handed out by reference, and the fixed seeds make a given build produce
 * the same pages on every run.
 */
#pragma once
// A corpus of company home pages of 20 to 500 KiB written with the markup of common site builders
// (block themes with page builders, hosted builders with generated class names and inline JSON,
// online shops with product grids), for the scout's benchmarks.

#include <iterator>
#include <string>
#include <vector>

namespace bench_support {

// The page markup below spells this host out literally, so changing either constant means changing
// the markup as well.
inline const std::string kBase = "https://www.zambrin-impianti.it/";
inline const std::string kDomain = "zambrin-impianti.it";

// The words go unescaped into text, attributes and JSON strings, so none may contain quotes,
// backslashes, angle brackets or ampersands. Adding or reordering words changes the text of the
// pages.
inline const char* const kWords[] = {"impianti", "elettrici", "caldaie", "assistenza", "preventivo", "qualità",
                              "Milano",   "servizi",   "progetti", "energia",   "risparmio",  "clienti"};

// Returns `count` words with single spaces between them, or an empty string for 0, and leaves
// `seed` advanced by one step per word.
inline std::string words(unsigned& seed, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    // Unsigned arithmetic wraps on overflow, which this generator relies on.
    seed = seed * 1103515245u + 12345u;
    if (i) out += ' ';
    // The low bits of such a generator repeat after short periods, so the index comes from bit 16
    // upwards. Seed 1 steps to 1103527590; shifted by 16 that is 16838, and modulo 12 it is 2,
    // "caldaie".
    out += kWords[(seed >> 16) % std::size(kWords)];
  }
  return out;
}

// One home page of about `size` bytes.
inline std::string home_page(std::size_t size, unsigned seed) {
  std::string p =
      "<!DOCTYPE html><html lang=\"it-IT\"><head><meta charset=\"UTF-8\"><title>Zambrin Impianti</title>"
      "<link rel='stylesheet' href='https://www.zambrin-impianti.it/wp-content/themes/astra/style.css?ver=4.1' "
      "media='all' /><script src=\"/wp-includes/js/jquery/jquery.min.js?ver=3.6.4\"></script></head>"
      "<body class=\"home page-template-default page elementor-default\">"
      "<header class=\"site-header\"><nav><ul id=\"menu-principale\" class=\"main-header-menu\">";
  const char* const menu[][2] = {{"/", "Home"},          {"/chi-siamo/", "Chi siamo"}, {"/servizi/", "Servizi"},
                                 {"/lavori/", "Lavori"}, {"/blog/", "Blog"},           {"/contatti/", "Contatti"}};
  // The std::string around the first literal is needed: without it the + would try to add two
  // character pointers.
  for (const auto& item : menu)
    p += std::string("<li id=\"menu-item-1\" class=\"menu-item menu-item-type-post_type menu-item-object-page\">"
                     "<a href=\"https://www.zambrin-impianti.it") +
         item[0] + "\" class=\"menu-link\">" + item[1] + "</a></li>";
  p += "</ul></nav></header><main id=\"content\">";
  int n = 0;
  // The 1200 bytes leave room for the last block and the footer. For 20 KiB (20,480 bytes) blocks
  // stop once the page holds 19,280 bytes, so the final size is near the target, not exact. Adding
  // on the left avoids the unsigned wrap that size - 1200 would give for a small size; such a page
  // simply gets no blocks.
  while (p.size() + 1200 < size) {
    // Counts from 1, so the first block is case 1 and case 0 first comes up at the fifth. The
    // number also goes into ids and addresses, which keeps links distinct: articolo-1, articolo-6,
    // articolo-11.
    ++n;
    switch (n % 5) {
      case 0:  // page builder section
        p += "<section class=\"elementor-section elementor-top-section elementor-element elementor-section-boxed\" "
             "data-id=\"5a" + std::to_string(n) + "\" data-element_type=\"section\"><div class=\"elementor-container "
             "elementor-column-gap-default\"><div class=\"elementor-widget-wrap elementor-element-populated\">"
             "<h2 class=\"elementor-heading-title elementor-size-default\">" + words(seed, 4) + "</h2>"
             "<div class=\"elementor-text-editor\"><p>" + words(seed, 40) + "</p></div>"
             "<a class=\"elementor-button-link elementor-button elementor-size-sm\" role=\"button\" href=\"/servizi/"
             "servizio-" + std::to_string(n) + "/\"><span class=\"elementor-button-content-wrapper\">"
             "<span class=\"elementor-button-text\">Scopri di più</span></span></a></div></div></section>";
        break;
      case 1:  // hosted builder: generated classes and data attributes
        p += "<div id=\"comp-kx" + std::to_string(n) + "\" class=\"_2Hij5 _3bLYT\" data-testid=\"richTextElement\">"
             "<p class=\"font_8\" style=\"line-height:1.6em;font-size:16px;\"><span style=\"color:#2F2E2E;\">" +
             words(seed, 30) + "</span></p></div><div class=\"_1Q9if\"><a data-testid=\"linkElement\" "
             "href=\"https://www.zambrin-impianti.it/post/articolo-" + std::to_string(n) + "\" target=\"_self\" "
             "class=\"_3Bkfb\"><span class=\"_1Qjd7\">" + words(seed, 3) + "</span></a></div>";
        break;
      case 2:  // shop grid
        // Each product carries two links: an absolute one to its own page, and a query-only one
        // that resolves to the current page with another query.
        p += "<li class=\"product type-product status-publish instock has-post-thumbnail\"><a href=\""
             "https://www.zambrin-impianti.it/prodotto/caldaia-" + std::to_string(n) + "/\" "
             "class=\"woocommerce-LoopProduct-link woocommerce-loop-product__link\"><img width=\"300\" height=\"300\" "
             "src=\"https://www.zambrin-impianti.it/wp-content/uploads/2023/05/caldaia-" + std::to_string(n) +
             "-300x300.jpg\" class=\"attachment-woocommerce_thumbnail\" alt=\"\" loading=\"lazy\" />"
             "<h2 class=\"woocommerce-loop-product__title\">Caldaia " + words(seed, 2) + "</h2><span class=\"price\">"
             "<span class=\"woocommerce-Price-amount amount\"><bdi>1.290,00&nbsp;<span class=\"woocommerce-Price-"
             "currencySymbol\">&euro;</span></bdi></span></span></a><a href=\"?add-to-cart=" + std::to_string(n) +
             "\" data-quantity=\"1\" class=\"button product_type_simple add_to_cart_button\" rel=\"nofollow\">"
             "Aggiungi al carrello</a></li>";
        break;
      case 3:  // inline state of a hosted builder
        p += "<script type=\"application/json\" id=\"wix-warmup-data\">{\"appsWarmupData\":{\"page" + std::to_string(n) +
             "\":{\"title\":\"" + words(seed, 6) + "\",\"link\":\"https:\\/\\/www.zambrin-impianti.it\\/team\","
             "\"items\":[1,2,3,4,5,6,7,8,9,10],\"html\":\"\\u003ca href=\\\"/x\\\"\\u003e\"}}}</script>";
        break;
      case 4:  // plain page with a few links
        p += "<div class=\"wp-block-group\"><p>" + words(seed, 25) + " <a href=\"/lavori/lavoro-" + std::to_string(n) +
             "\">" + words(seed, 2) + "</a> " + words(seed, 10) + ".</p><figure class=\"wp-block-image\"><img "
             "src=\"/wp-content/uploads/foto-" + std::to_string(n) + ".webp\" alt=\"" + words(seed, 3) + "\"/>"
             "</figure></div>";
        break;
    }
  }
  // Every page ends with this mix, whatever its size: root-relative links, an external site,
  // mailto and tel addresses, and one href in single quotes. The team and privacy links are not in
  // the menu, so a reader that stops early misses them.
  p += "</main><footer class=\"site-footer\"><a href=\"/team/\">Il nostro team</a> "
       "<a href=\"/privacy-policy/\">Privacy Policy</a> <a href=\"/cookie-policy/\">Cookie</a> "
       "<a href=\"https://www.facebook.com/zambrin\" target=\"_blank\" rel=\"noopener\">Facebook</a> "
       "<a href=\"mailto:info@zambrin-impianti.it\">info@zambrin-impianti.it</a> <a href=\"tel:+39021234567\">02 "
       "1234567</a> <a href='/dove-siamo/'>Dove siamo</a></footer></body></html>";
  return p;
}

// The first call generates about 1 MiB of text (1,080 KiB in six pages), so make it outside a
// timed loop. Later calls only return the reference, which stays valid until static destruction.
inline const std::vector<std::string>& corpus() {
  static const std::vector<std::string> pages = [] {
    std::vector<std::string> out;
    unsigned seed = 1;
    // Pages come out in ascending size with seeds 1 to 6. home_page takes its seed by value, so
    // the words drawn for one page do not affect the next.
    for (std::size_t kib : {20, 48, 96, 160, 256, 500}) out.push_back(home_page(kib * 1024, seed++));
    return out;
  }();
  return pages;
}

}  // namespace bench_support
