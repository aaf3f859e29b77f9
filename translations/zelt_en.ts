<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>CommandLine</name>
    <message>
        <source>ZELT 3D 打印机的切片软件。</source>
        <translation>Slicer for ZELT 3D printers.</translation>
    </message>
    <message>
        <source>要打开的模型文件（路径或 file:// 地址）；多个文件放在同一平台上。</source>
        <translation>The model files to open (paths or file:// URLs); several files go onto one plate.</translation>
    </message>
    <message>
        <source>可打开的格式：%1。</source>
        <translation>Formats: %1.</translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
</context>
<context>
    <name>CutDialog</name>
    <message>
        <source>切割</source>
        <translation>Cut</translation>
    </message>
    <message>
        <source>切割平面</source>
        <translation>Cutting plane</translation>
    </message>
    <message>
        <source>水平（高度 Z）</source>
        <translation>Level (height Z)</translation>
    </message>
    <message>
        <source>沿 X 位置</source>
        <translation>Across X, at</translation>
    </message>
    <message>
        <source>沿 Y 位置</source>
        <translation>Across Y, at</translation>
    </message>
    <message>
        <source>位置 (mm)</source>
        <translation>Position (mm)</translation>
    </message>
    <message>
        <source>每个零件以切面放在平台上</source>
        <translation>Lay each part on its cut face</translation>
    </message>
    <message>
        <source>零件留在原处</source>
        <translation>Keep the parts where they are</translation>
    </message>
    <message>
        <source>模型在 %1 到 %2 mm 之间</source>
        <translation>The model spans %1 to %2 mm</translation>
    </message>
</context>
<context>
    <name>FirmwareWidget</name>
    <message>
        <source>Open Firmware</source>
        <translation>Open Firmware</translation>
    </message>
    <message>
        <source>Bin Files (*.bin)</source>
        <translation>Bin Files (*.bin)</translation>
    </message>
</context>
<context>
    <name>GcodePreview</name>
    <message>
        <source>切片预览(&amp;p)</source>
        <translation>&amp;Preview slice</translation>
    </message>
    <message>
        <source>在模型与切片路径预览之间切换(p)</source>
        <translation>Switch between the model and the toolpath preview (p)</translation>
    </message>
    <message>
        <source>打开 G-code 预览(&amp;g)</source>
        <translation>Open &amp;G-code preview</translation>
    </message>
    <message>
        <source>打开已有的 G-code 文件并预览其切片路径(g)</source>
        <translation>Open an existing G-code file and preview its toolpaths (g)</translation>
    </message>
    <message>
        <source>显示空走路径</source>
        <translation>Show travel moves</translation>
    </message>
    <message>
        <source>空走</source>
        <translation>Travel</translation>
    </message>
    <message>
        <source>无法读取 G-code 文件 %1：%2</source>
        <translation>Cannot read the G-code file %1: %2</translation>
    </message>
    <message>
        <source>%1 中没有可预览的挤出路径，它可能不是 G-code 文件。</source>
        <translation>%1 has no extrusion paths to preview; it may not be a G-code file.</translation>
    </message>
    <message>
        <source>打开 G-code 文件</source>
        <translation>Open G-code file</translation>
    </message>
    <message>
        <source>无法预览</source>
        <translation>Cannot preview</translation>
    </message>
    <message>
        <source>第 %1 层，共 %2 层，Z = %3 mm</source>
        <translation>layer %1 of %2, Z = %3 mm</translation>
    </message>
    <message>
        <source>请稍后，正在读取 G-code......</source>
        <translation>Please wait, reading G-code......</translation>
    </message>
    <message>
        <source>正在读取 %1</source>
        <translation>Reading %1</translation>
    </message>
    <message>
        <source>正在准备显示 %1</source>
        <translation>Preparing %1 for display</translation>
    </message>
    <message>
        <source>文件自带估计：打印耗时 %1</source>
        <translation>File&apos;s own estimate: print time %1</translation>
    </message>
    <message>
        <source>文件自带估计：打印耗时 %1，耗材 %2 m</source>
        <translation>File&apos;s own estimate: print time %1, filament %2 m</translation>
    </message>
    <message>
        <source>（%1 g）</source>
        <translation> (%1 g)</translation>
    </message>
    <message>
        <source>G-code 文件 (*.gcode *.gco *.g)</source>
        <translation>G-code files (*.gcode *.gco *.g)</translation>
    </message>
    <message>
        <source>所有文件 (*)</source>
        <translation>All files (*)</translation>
    </message>
    <message>
        <source>第 %1 步，共 %2 步：%3</source>
        <translation>Move %1 of %2: %3</translation>
    </message>
    <message>
        <source>外墙</source>
        <translation>Outer wall</translation>
    </message>
    <message>
        <source>内墙</source>
        <translation>Inner wall</translation>
    </message>
    <message>
        <source>顶底面</source>
        <translation>Top/bottom skin</translation>
    </message>
    <message>
        <source>填充</source>
        <translation>Infill</translation>
    </message>
    <message>
        <source>支撑</source>
        <translation>Support</translation>
    </message>
    <message>
        <source>支撑界面</source>
        <translation>Support interface</translation>
    </message>
    <message>
        <source>裙边</source>
        <translation>Skirt/brim</translation>
    </message>
    <message>
        <source>擦料塔</source>
        <translation>Prime tower</translation>
    </message>
    <message>
        <source>底筏</source>
        <translation>Raft</translation>
    </message>
    <message>
        <source>其他</source>
        <translation>Other</translation>
    </message>
    <message>
        <source>颜色：</source>
        <translation>Colour by:</translation>
    </message>
    <message>
        <source>按特征</source>
        <translation>Feature type</translation>
    </message>
    <message>
        <source>速度</source>
        <translation>Speed</translation>
    </message>
    <message>
        <source>线宽</source>
        <translation>Line width</translation>
    </message>
    <message>
        <source>层高</source>
        <translation>Layer height</translation>
    </message>
    <message>
        <source>体积流量</source>
        <translation>Volumetric flow</translation>
    </message>
    <message>
        <source>风扇</source>
        <translation>Fan speed</translation>
    </message>
    <message>
        <source>温度</source>
        <translation>Temperature</translation>
    </message>
    <message>
        <source>层耗时</source>
        <translation>Layer time</translation>
    </message>
    <message>
        <source>没有该项数据</source>
        <translation>No data for this view</translation>
    </message>
    <message>
        <source>文件自带估计：耗材 %1 m</source>
        <translation>File&apos;s own estimate: filament %1 m</translation>
    </message>
    <message>
        <source>，%1 mm/s，%2 s</source>
        <translation>, %1 mm/s, %2 s</translation>
    </message>
    <message>
        <source>%1 %</source>
        <translation>%1 %</translation>
    </message>
    <message>
        <source>我们的估计 %1，文件自带 %2（相差 %3 %）</source>
        <translation>Our estimate %1, the file&apos;s %2 (%3 % off)</translation>
    </message>
    <message>
        <source>我们的估计 %1</source>
        <translation>Our estimate %1</translation>
    </message>
    <message>
        <source>未给出进给速度，按默认 %1 mm/s</source>
        <translation>No feed rate given: %1 mm/s assumed</translation>
    </message>
    <message>
        <source>%1 个数值无效，已忽略</source>
        <translation>%1 invalid values ignored</translation>
    </message>
    <message>
        <source>本层 %1</source>
        <translation>Layer %1</translation>
    </message>
</context>
<context>
    <name>GcodeReader</name>
    <message>
        <source>文件在读取过程中被改动</source>
        <translation>the file changed while it was read</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>ZELT</source>
        <translation>ZELT</translation>
    </message>
    <message>
        <source>文件(&amp;f)</source>
        <translation>&amp;File</translation>
    </message>
    <message>
        <source>模型</source>
        <translation>&amp;Model</translation>
    </message>
    <message>
        <source>机器</source>
        <translation>Ma&amp;chine</translation>
    </message>
    <message>
        <source>帮助</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>toolBar</source>
        <translation>Tool bar</translation>
    </message>
    <message>
        <source>console</source>
        <translation>Console</translation>
    </message>
    <message>
        <source>打开(&amp;o)</source>
        <translation>&amp;Open</translation>
    </message>
    <message>
        <source>打开模型(o)</source>
        <translation>Open a model</translation>
    </message>
    <message>
        <source>Ctrl+O</source>
        <translation>Ctrl+O</translation>
    </message>
    <message>
        <source>关闭(&amp;c)</source>
        <translation>&amp;Close</translation>
    </message>
    <message>
        <source>关闭模型(c)</source>
        <translation>Close the model</translation>
    </message>
    <message>
        <source>Ctrl+C</source>
        <translation>Ctrl+C</translation>
    </message>
    <message>
        <source>退出(&amp;q)</source>
        <translation>&amp;Quit</translation>
    </message>
    <message>
        <source>退出(q)</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>Ctrl+Q</source>
        <translation>Ctrl+Q</translation>
    </message>
    <message>
        <source>Preference</source>
        <translation>Preferences</translation>
    </message>
    <message>
        <source>另存为(&amp;s)</source>
        <translation>&amp;Save As</translation>
    </message>
    <message>
        <source>另存模型(s)</source>
        <translation>Save the model under a new name</translation>
    </message>
    <message>
        <source>Ctrl+S</source>
        <translation>Ctrl+S</translation>
    </message>
    <message>
        <source>连接</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>固件更新</source>
        <translation>Firmware Update</translation>
    </message>
    <message>
        <source>Reboot</source>
        <translation>Reboot</translation>
    </message>
    <message>
        <source>关于 ZELT</source>
        <translation>About ZELT</translation>
    </message>
    <message>
        <source>关于ZELT 3D 打印机</source>
        <translation>About the ZELT 3D printer</translation>
    </message>
    <message>
        <source>Clear Console</source>
        <translation>Clear Console</translation>
    </message>
    <message>
        <source>query status</source>
        <translation>Query status</translation>
    </message>
    <message>
        <source>unlock</source>
        <translation>Unlock</translation>
    </message>
    <message>
        <source>lock</source>
        <translation>Lock</translation>
    </message>
    <message>
        <source>set sector 5</source>
        <translation>Set sector 5</translation>
    </message>
    <message>
        <source>sector erase</source>
        <translation>Sector erase</translation>
    </message>
    <message>
        <source>sector write</source>
        <translation>Sector write</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>Translate</source>
        <translation>Move</translation>
    </message>
    <message>
        <source>View</source>
        <translation>View</translation>
    </message>
    <message>
        <source>Put on platform</source>
        <translation>Put on platform</translation>
    </message>
    <message>
        <source>Center on platform</source>
        <translation>Center on platform</translation>
    </message>
    <message>
        <source>Scale</source>
        <translation>Scale</translation>
    </message>
    <message>
        <source>缩放(&amp;a)</source>
        <translation>Sc&amp;ale</translation>
    </message>
    <message>
        <source>缩放(a)</source>
        <translation>Scale the model</translation>
    </message>
    <message>
        <source>旋转(&amp;r)</source>
        <translation>&amp;Rotate</translation>
    </message>
    <message>
        <source>平移(&amp;t)</source>
        <translation>Mo&amp;ve</translation>
    </message>
    <message>
        <source>置底</source>
        <translation>Put on Platform</translation>
    </message>
    <message>
        <source>置中</source>
        <translation>Center on Platform</translation>
    </message>
    <message>
        <source>Config</source>
        <translation>Configure</translation>
    </message>
    <message>
        <source>切片操作(&amp;m)</source>
        <translation>&amp;Slice</translation>
    </message>
    <message>
        <source>打开切片操作对话框</source>
        <translation>Open the slicing dialog</translation>
    </message>
    <message>
        <source>Ctrl+M</source>
        <translation>Ctrl+M</translation>
    </message>
    <message>
        <source>Print</source>
        <translation>Print</translation>
    </message>
    <message>
        <source>断开</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>控制台</source>
        <translation>Console</translation>
    </message>
    <message>
        <source>清空控制台</source>
        <translation>Clear Console</translation>
    </message>
    <message>
        <source>返回</source>
        <translation>Restore</translation>
    </message>
    <message>
        <source>返回原模型</source>
        <translation>Restore the original model</translation>
    </message>
    <message>
        <source>Ctrl+R</source>
        <translation>Ctrl+R</translation>
    </message>
    <message>
        <source>机器型号</source>
        <translation>Printer Type</translation>
    </message>
    <message>
        <source>选择机器型号</source>
        <translation>Choose the printer type</translation>
    </message>
    <message>
        <source>Shift+T</source>
        <translation>Shift+T</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>Serialport close successful</source>
        <translation>Serial port closed</translation>
    </message>
    <message>
        <source>语言(&amp;l)</source>
        <translation>&amp;Language</translation>
    </message>
    <message>
        <source>跟随系统</source>
        <translation>System Language</translation>
    </message>
    <message>
        <source>语言选择已改，请重启切片软件生效！</source>
        <translation>The language has been changed. Please restart the slicer for it to take effect!</translation>
    </message>
    <message>
        <source>--调整模型旋转参数--</source>
        <translation>--Rotate the Model--</translation>
    </message>
    <message>
        <source>--调整模型缩放参数--</source>
        <translation>--Scale the Model--</translation>
    </message>
    <message>
        <source>--调整模型平移参数--</source>
        <translation>--Move the Model--</translation>
    </message>
    <message>
        <source>%1 open successful</source>
        <translation>%1 opened</translation>
    </message>
    <message>
        <source>无法打开模型文件 %1：%2</source>
        <translation>Cannot open the model file %1: %2</translation>
    </message>
    <message>
        <source>无法读取模型文件 %1：%2</source>
        <translation>Cannot read the model file %1: %2</translation>
    </message>
    <message>
        <source>全部 %1 个三角面片的坐标不是有效数字</source>
        <translation>none of the %1 triangles has valid numbers as coordinates</translation>
    </message>
    <message>
        <source>文件中没有三角面片，不是有效的 STL 模型</source>
        <translation>the file holds no triangles; it is not a valid STL model</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Note</translation>
    </message>
    <message>
        <source>模型文件 %1 中有 %2 个三角面片的坐标不是有效数字，已跳过。</source>
        <translation>%2 triangles in the model file %1 have coordinates that are not valid numbers; they were skipped.</translation>
    </message>
    <message>
        <source>未知错误</source>
        <translation>unknown error</translation>
    </message>
    <message>
        <source>无法保存模型文件 %1：%2</source>
        <translation>Cannot save the model file %1: %2</translation>
    </message>
    <message>
        <source>STL Model Files (*.stl)</source>
        <translation>STL Model Files (*.stl)</translation>
    </message>
    <message>
        <source>Save STL Model</source>
        <translation>Save STL Model</translation>
    </message>
    <message>
        <source>%1模型尚未保存，是否保存？</source>
        <translation>The model %1 has not been saved. Save it?</translation>
    </message>
    <message>
        <source>Untitled</source>
        <translation>Untitled</translation>
    </message>
    <message>
        <source>%1[*]-%2</source>
        <translation>%1[*]-%2</translation>
    </message>
    <message>
        <source>--Norvane--3D Printer</source>
        <translation>--Norvane--3D Printer</translation>
    </message>
    <message>
        <source>&amp;%1 %2</source>
        <translation>&amp;%1 %2</translation>
    </message>
    <message>
        <source>--调整机器型号--</source>
        <translation>--Choose the Printer Type--</translation>
    </message>
    <message>
        <source>请加载模型文件</source>
        <translation>Please Load a Model File</translation>
    </message>
    <message>
        <source>尚未打开模型文件，不能启动切片引擎！</source>
        <translation>No model file is open, so the slicing engine cannot start!</translation>
    </message>
    <message>
        <source>保存-GCode-路径文件</source>
        <translation>Save G-code Toolpath File</translation>
    </message>
    <message>
        <source>GCode RoutePath Files (*.gcode)</source>
        <translation>G-code Toolpath Files (*.gcode)</translation>
    </message>
    <message>
        <source>切片失败</source>
        <translation>Slicing failed</translation>
    </message>
    <message>
        <source>Slice Successful...</source>
        <translation>Slicing finished...</translation>
    </message>
    <message>
        <source>切片已取消</source>
        <translation>Slicing cancelled</translation>
    </message>
    <message>
        <source>Slice Failed...</source>
        <translation>Slicing failed...</translation>
    </message>
    <message>
        <source>模型大小:  X方向 %1 mm  ,Y方向 %2 mm  ,Z方向 %3 mm </source>
        <translation>Model size:  X %1 mm  , Y %2 mm  , Z %3 mm </translation>
    </message>
    <message>
        <source>模型X方向限额 %1 mm  ，请减少模型X方向尺寸</source>
        <translation>The printer allows %1 mm in X; please make the model smaller in X</translation>
    </message>
    <message>
        <source>模型Y方向限额 %1 mm  ，请减少模型Y方向尺寸</source>
        <translation>The printer allows %1 mm in Y; please make the model smaller in Y</translation>
    </message>
    <message>
        <source>模型Z方向限额 %1 mm  ，请减少模型Z方向尺寸</source>
        <translation>The printer allows %1 mm in Z; please make the model smaller in Z</translation>
    </message>
    <message>
        <source>切片失败：</source>
        <translation>Slicing failed: </translation>
    </message>
    <message>
        <source>切片失败：%1</source>
        <translation>Slicing failed: %1</translation>
    </message>
    <message>
        <source>不是普通文件（可能是管道或设备）</source>
        <translation>not a regular file (perhaps a pipe or a device)</translation>
    </message>
    <message>
        <source>是一个文件夹</source>
        <translation>is a folder</translation>
    </message>
    <message>
        <source>模型文件 %1 不完整：文件在中途结束，只读入了前 %2 个三角面片。</source>
        <translation>The model file %1 is incomplete: it ends early, and only its first %2 triangles were read.</translation>
    </message>
    <message>
        <source>G-code 文件不能保存在模型文件 %1 上，请另选一个文件名。</source>
        <translation>The G-code cannot be saved over the model file %1; please choose another name.</translation>
    </message>
    <message>
        <source>编辑</source>
        <translation>&amp;Edit</translation>
    </message>
    <message>
        <source>加入模型…</source>
        <translation>Add model…</translation>
    </message>
    <message>
        <source>把模型加入平台，保留已有的模型</source>
        <translation>Add a model to the plate, keeping the models already on it</translation>
    </message>
    <message>
        <source>Ctrl+I</source>
        <translation>Ctrl+I</translation>
    </message>
    <message>
        <source>选中模型另存为…</source>
        <translation>Save selection as…</translation>
    </message>
    <message>
        <source>全选</source>
        <translation>Select all</translation>
    </message>
    <message>
        <source>Ctrl+A</source>
        <translation>Ctrl+A</translation>
    </message>
    <message>
        <source>取消选择</source>
        <translation>Clear selection</translation>
    </message>
    <message>
        <source>Esc</source>
        <translation>Esc</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>Del</source>
        <translation>Del</translation>
    </message>
    <message>
        <source>复制…</source>
        <translation>Duplicate…</translation>
    </message>
    <message>
        <source>Ctrl+D</source>
        <translation>Ctrl+D</translation>
    </message>
    <message>
        <source>自动排列</source>
        <translation>Arrange</translation>
    </message>
    <message>
        <source>A</source>
        <translation>A</translation>
    </message>
    <message>
        <source>模型过大：%1 个三角面片，最多能容纳 %2 个</source>
        <translation>The model is too large: %1 facets, at most %2 fit</translation>
    </message>
    <message>
        <source>撤销</source>
        <translation>Undo</translation>
    </message>
    <message>
        <source>重做</source>
        <translation>Redo</translation>
    </message>
    <message>
        <source>移动</source>
        <translation>Move</translation>
    </message>
    <message>
        <source>缩放</source>
        <translation>Scale</translation>
    </message>
    <message>
        <source>加入模型</source>
        <translation>Add model</translation>
    </message>
    <message>
        <source>平台上没有空位放下 %1 个模型，已放在平台旁边。</source>
        <translation>There is no free spot on the platform for %1 model(s); they were put beside the platform.</translation>
    </message>
    <message>
        <source>请先选择要删除的模型</source>
        <translation>Select the models to delete first</translation>
    </message>
    <message>
        <source>复制</source>
        <translation>Duplicate</translation>
    </message>
    <message>
        <source>复制多少份？</source>
        <translation>How many copies?</translation>
    </message>
    <message>
        <source>复制后平台上共有 %1 个三角面片，超过最多能容纳的 %2 个。</source>
        <translation>With the copies the plate would hold %1 facets, more than the %2 that can be held.</translation>
    </message>
    <message>
        <source>平台上放不下 %1 个模型，已放在平台旁边。</source>
        <translation>%1 model(s) do not fit on the platform; they were put beside it.</translation>
    </message>
    <message>
        <source>放到平台上</source>
        <translation>Put on platform</translation>
    </message>
    <message>
        <source>居中</source>
        <translation>Centre</translation>
    </message>
    <message>
        <source>旋转</source>
        <translation>Rotate</translation>
    </message>
    <message>
        <source>平移</source>
        <translation>Move</translation>
    </message>
    <message>
        <source>选中模型另存为</source>
        <translation>Save selection as</translation>
    </message>
    <message>
        <source>模型“%1”（第 %2 个）放不下：%3</source>
        <translation>Model “%1” (number %2) does not fit: %3</translation>
    </message>
    <message>
        <source>平台上的模型共有 %1 个三角面片，合成一个模型最多能容纳 %2 个（或内存不足）。</source>
        <translation>The models on the plate have %1 facets together; one mesh can hold at most %2 (or memory ran out).</translation>
    </message>
    <message>
        <source>无法生成模型数据</source>
        <translation>the model data could not be produced</translation>
    </message>
    <message>
        <source>（原文件也未能恢复）</source>
        <translation> (and the old file could not be restored)</translation>
    </message>
    <message>
        <source>估计打印耗时：%1，模型重量：%2 g</source>
        <translation>Estimated print time: %1, model weight: %2 g</translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>平台另存为 3MF…</source>
        <translation>Save Plate as 3MF…</translation>
    </message>
    <message>
        <source>把平台上的每个模型连同位置存为一个 3MF 文件，其他切片软件也能打开</source>
        <translation>Save every model on the plate with its place into one 3MF file that other slicers open too</translation>
    </message>
    <message>
        <source>选面放平</source>
        <translation>Lay Flat on Face</translation>
    </message>
    <message>
        <source>下一次点击模型的某个面时，把模型转到这个面贴在平台上</source>
        <translation>On the next click on a model’s face, turn the model so that this face lies on the platform</translation>
    </message>
    <message>
        <source>F</source>
        <translation>F</translation>
    </message>
    <message>
        <source>自动摆放方向</source>
        <translation>Auto-Orient</translation>
    </message>
    <message>
        <source>为选中的模型选择需要支撑最少的放置方向</source>
        <translation>Turn the selected models to the orientation that needs the least support</translation>
    </message>
    <message>
        <source>无法保存 3MF 文件 %1：%2</source>
        <translation>Cannot save the 3MF file %1: %2</translation>
    </message>
    <message>
        <source>平台另存为 3MF</source>
        <translation>Save Plate as 3MF</translation>
    </message>
    <message>
        <source>平台已存为 %1</source>
        <translation>Plate saved as %1</translation>
    </message>
    <message>
        <source>无法准备工作文件夹：%1</source>
        <translation>Cannot prepare the working folder: %1</translation>
    </message>
    <message>
        <source>不能打开 %1：只能打开模型文件（.stl、.3mf、.obj、.ply、.amf、.off、.step、.stp）。</source>
        <translation>Cannot open %1: only model files can be opened (.stl, .3mf, .obj, .ply, .amf, .off, .step, .stp).</translation>
    </message>
    <message>
        <source>只能打开模型文件（.stl、.3mf、.obj、.ply、.amf、.off、.step、.stp）。</source>
        <translation>Only model files can be opened (.stl, .3mf, .obj, .ply, .amf, .off, .step, .stp).</translation>
    </message>
    <message>
        <source>移动模式：拖动模型来移动它，拖动别处转动视图(T)</source>
        <translation>Move mode: drag a model to move it, drag elsewhere to turn the view (T)</translation>
    </message>
    <message>
        <source>T</source>
        <translation>T</translation>
    </message>
    <message>
        <source>视图模式：拖动鼠标转动视图(V)</source>
        <translation>View mode: drag to turn the view (V)</translation>
    </message>
    <message>
        <source>V</source>
        <translation>V</translation>
    </message>
    <message>
        <source>缩放模式：拖动模型来缩放它，拖动别处转动视图(S)</source>
        <translation>Scale mode: drag a model to scale it, drag elsewhere to turn the view (S)</translation>
    </message>
    <message>
        <source>S</source>
        <translation>S</translation>
    </message>
    <message>
        <source>切片完成；切片期间平台已改动，估计值不再适用</source>
        <translation>Sliced; the plate changed during slicing, so the estimate no longer applies</translation>
    </message>
    <message>
        <source>平台（%1 个模型）：X %2 mm，Y %3 mm，Z %4 mm</source>
        <translation>Plate of %1 model(s): X %2 mm, Y %3 mm, Z %4 mm</translation>
    </message>
    <message>
        <source>选中（%1 个模型）：X %2 mm，Y %3 mm，Z %4 mm</source>
        <translation>Selection of %1 model(s): X %2 mm, Y %3 mm, Z %4 mm</translation>
    </message>
    <message>
        <source>；</source>
        <translation>; </translation>
    </message>
    <message>
        <source>模型文件 (%1)</source>
        <translation>Model Files (%1)</translation>
    </message>
    <message>
        <source>3MF 文件 (*.3mf)</source>
        <translation>3MF Files (*.3mf)</translation>
    </message>
    <message>
        <source>OBJ 文件 (*.obj)</source>
        <translation>OBJ Files (*.obj)</translation>
    </message>
    <message>
        <source>PLY、AMF 和 OFF 文件 (*.ply *.amf *.off)</source>
        <translation>PLY, AMF and OFF Files (*.ply *.amf *.off)</translation>
    </message>
    <message>
        <source>Open STL Model</source>
        <translation>Open Model</translation>
    </message>
    <message>
        <source>模型文件 %1：%2</source>
        <translation>Model file %1: %2</translation>
    </message>
    <message>
        <source>检查模型</source>
        <translation>Check model</translation>
    </message>
    <message>
        <source>数出选中模型的开放边、孔、非流形边、方向不一致和退化的面片，并标出开放边</source>
        <translation>Count the open edges, holes, non-manifold edges, flipped and degenerate facets of the selected models, and mark the open edges</translation>
    </message>
    <message>
        <source>修复模型</source>
        <translation>Repair</translation>
    </message>
    <message>
        <source>焊接相近的顶点，删除退化面片，统一面片朝外，填补孔</source>
        <translation>Weld near corners, remove degenerate facets, turn every facet outward, fill holes</translation>
    </message>
    <message>
        <source>拆分为零件</source>
        <translation>Split to parts</translation>
    </message>
    <message>
        <source>把选中模型的每个独立壳体变成平台上的一个模型，位置不变</source>
        <translation>Make each separate shell of the selected models a model of the plate, where it is</translation>
    </message>
    <message>
        <source>简化模型</source>
        <translation>Simplify</translation>
    </message>
    <message>
        <source>切割</source>
        <translation>Cut</translation>
    </message>
    <message>
        <source>用一个平面把选中的模型切成两个封闭的零件</source>
        <translation>Cut the selected models by a plane into two closed parts</translation>
    </message>
    <message>
        <source>切割以适应打印机</source>
        <translation>Cut to fit printer</translation>
    </message>
    <message>
        <source>把比打印机大的模型切成能打印的最少零件</source>
        <translation>Cut models larger than the printer into the fewest parts that fit</translation>
    </message>
    <message>
        <source>STEP 文件 (*.step *.stp)</source>
        <translation>STEP Files (*.step *.stp)</translation>
    </message>
    <message>
        <source>模型设置…</source>
        <translation>Model Settings...</translation>
    </message>
    <message>
        <source>添加支撑阻断块</source>
        <translation>Add support blocker</translation>
    </message>
    <message>
        <source>添加支撑强制块</source>
        <translation>Add support enforcer</translation>
    </message>
    <message>
        <source>逐个打印</source>
        <translation>Print one at a time</translation>
    </message>
    <message>
        <source>“%1”自有设置：%2</source>
        <translation>“%1” has its own settings: %2</translation>
    </message>
    <message>
        <source>模型设置</source>
        <translation>Model Settings</translation>
    </message>
    <message>
        <source>大小 X,Y,Z (mm)：</source>
        <translation>Size X,Y,Z (mm):</translation>
    </message>
    <message>
        <source>大小应是三个大于 0 的数，例如 10,10,10。</source>
        <translation>The size is three numbers above 0, for example 10,10,10.</translation>
    </message>
    <message>
        <source>支撑阻断块</source>
        <translation>Support blocker</translation>
    </message>
    <message>
        <source>支撑强制块</source>
        <translation>Support enforcer</translation>
    </message>
    <message>
        <source>平台上只有支撑阻断块或强制块，没有要打印的模型。</source>
        <translation>The plate holds only support blockers or enforcers, no model to print.</translation>
    </message>
</context>
<context>
    <name>MeshCommands</name>
    <message>
        <source>封闭</source>
        <translation>closed</translation>
    </message>
    <message>
        <source>封闭，但面朝内</source>
        <translation>closed, but facing inward</translation>
    </message>
    <message>
        <source>不封闭：没有体积</source>
        <translation>not closed: no volume</translation>
    </message>
    <message>
        <source>不封闭</source>
        <translation>not closed</translation>
    </message>
    <message>
        <source>%1：%2 个开放边（%3 个孔），%4 个非流形边，%5 个方向不一致的面片，%6 个退化面片，%7 个壳体；%8</source>
        <translation>%1: %2 open edges (%3 holes), %4 non-manifold edges, %5 flipped facets, %6 degenerate facets, %7 shells; %8</translation>
    </message>
    <message>
        <source>%1：没有需要修复的问题</source>
        <translation>%1: nothing to repair</translation>
    </message>
    <message>
        <source>%1：无法修复（没有留下可用的面片）</source>
        <translation>%1: cannot be repaired (no usable facet is left)</translation>
    </message>
    <message>
        <source>%1：填补 %2 个孔，翻转 %3 个面片，删除 %4 个面片，添加 %5 个面片，焊接 %6 条边</source>
        <translation>%1: filled %2 holes, flipped %3 facets, removed %4 facets, added %5 facets, welded %6 edges</translation>
    </message>
    <message>
        <source>；现在封闭</source>
        <translation>; now closed</translation>
    </message>
    <message>
        <source>；仍不封闭：%1</source>
        <translation>; still not closed: %1</translation>
    </message>
    <message>
        <source>修复模型</source>
        <translation>Repair</translation>
    </message>
    <message>
        <source>%1 只有一个壳体，无需拆分</source>
        <translation>%1 has one shell only: nothing to split</translation>
    </message>
    <message>
        <source>%1 有 %2 个壳体，多于 %3 个，不拆分</source>
        <translation>%1 has %2 shells, more than %3: not split</translation>
    </message>
    <message>
        <source>%1：内存不足，无法拆分</source>
        <translation>%1: not enough memory to split</translation>
    </message>
    <message>
        <source>%1 拆分为 %2 个零件</source>
        <translation>%1 split into %2 parts</translation>
    </message>
    <message>
        <source>拆分为零件</source>
        <translation>Split to parts</translation>
    </message>
    <message>
        <source>%1：内存不足，无法切割</source>
        <translation>%1: not enough memory to cut</translation>
    </message>
    <message>
        <source>平面 %1 = %2 mm 与 %3 不相交（模型在 %4 到 %5 mm 之间）</source>
        <translation>The plane %1 = %2 mm misses %3 (the model spans %4 to %5 mm)</translation>
    </message>
    <message>
        <source>%1 不封闭：切面可能不封闭</source>
        <translation>%1 is not closed: the cut faces may be open</translation>
    </message>
    <message>
        <source>%1 在 %2 = %3 mm 处切为两个零件</source>
        <translation>%1 cut into two parts at %2 = %3 mm</translation>
    </message>
    <message>
        <source>切割</source>
        <translation>Cut</translation>
    </message>
    <message>
        <source>%1：无法简化（不会留下面片）</source>
        <translation>%1: cannot be simplified (no facet would be left)</translation>
    </message>
    <message>
        <source>%1：%2 → %3 个面片，最大偏差 %4 mm</source>
        <translation>%1: %2 → %3 facets, largest deviation %4 mm</translation>
    </message>
    <message>
        <source>简化模型</source>
        <translation>Simplify</translation>
    </message>
    <message>
        <source>%1 已适合打印机，无需切割</source>
        <translation>%1 already fits the printer: nothing to cut</translation>
    </message>
    <message>
        <source>%1 无法切割以适应打印机：%2 mm 的附着边距使平台上没有空间</source>
        <translation>%1 cannot be cut to fit the printer: an adhesion margin of %2 mm leaves no room on the platform</translation>
    </message>
    <message>
        <source>%1 无法切割以适应打印机：需要 %2 个零件，最多 %3 个</source>
        <translation>%1 cannot be cut to fit the printer: it would take %2 parts, at most %3</translation>
    </message>
    <message>
        <source>%1 无法切割以适应打印机：零件仍大于打印范围</source>
        <translation>%1 cannot be cut to fit the printer: a part is still larger than the build volume</translation>
    </message>
    <message>
        <source>%1 切割为 %2 个零件</source>
        <translation>%1 cut into %2 parts</translation>
    </message>
    <message>
        <source>切割以适应打印机</source>
        <translation>Cut to fit printer</translation>
    </message>
    <message>
        <source>平台上没有空位放下 %1 个零件，已放在平台旁边</source>
        <translation>%1 parts found no free spot on the platform and were put beside it</translation>
    </message>
</context>
<context>
    <name>ModelLoader</name>
    <message>
        <source>压缩包已损坏（目录无法读取），不是有效的 3MF 文件</source>
        <translation>the zip archive is damaged (its directory cannot be read); it is not a valid 3MF file</translation>
    </message>
    <message>
        <source>压缩包中的文件过多（%1 个），不是有效的 3MF 文件</source>
        <translation>the zip archive holds too many files (%1); it is not a valid 3MF file</translation>
    </message>
    <message>
        <source>压缩包使用了 3MF 不允许的压缩方式（%1）</source>
        <translation>the zip archive uses a compression method 3MF does not allow (%1)</translation>
    </message>
    <message>
        <source>压缩包解压后过大（压缩炸弹？），已拒绝读取</source>
        <translation>the zip archive would unpack to far too much data (a zip bomb?); it was refused</translation>
    </message>
    <message>
        <source>压缩包中没有 3D 模型部分（.model），不是有效的 3MF 文件</source>
        <translation>the zip archive has no 3D model part (.model); it is not a valid 3MF file</translation>
    </message>
    <message>
        <source>压缩包中没有 3MF 的目录部分（_rels/.rels），不是 3MF 文件</source>
        <translation>the zip archive has no 3MF relationships part (_rels/.rels); it is not a 3MF file</translation>
    </message>
    <message>
        <source>压缩包中的文件解压后与其声明的大小不符（损坏或压缩炸弹），已拒绝读取</source>
        <translation>a part of the zip archive unpacks to a size other than it declares (damaged, or a zip bomb); it was refused</translation>
    </message>
    <message>
        <source>模型的组件重复过多（超过 %1 个实例），已拒绝读取</source>
        <translation>the model repeats its components too often (more than %1 instances); it was refused</translation>
    </message>
    <message>
        <source>对象的组件嵌套过深</source>
        <translation>the components of an object are nested too deeply</translation>
    </message>
    <message>
        <source>对象“%1”的变换无效（缩放为零或不是有效数字）</source>
        <translation>the transform of the object “%1” is not valid (zero scale, or not valid numbers)</translation>
    </message>
    <message>
        <source>模型过大：超过 %1 个三角面片</source>
        <translation>the model is too large: more than %1 triangles</translation>
    </message>
    <message>
        <source>无法读取网格的顶点</source>
        <translation>cannot read the vertices of a mesh</translation>
    </message>
    <message>
        <source>无法读取网格的三角形</source>
        <translation>cannot read the triangles of a mesh</translation>
    </message>
    <message>
        <source>三角形引用了不存在的顶点 %1（网格只有 %2 个顶点）</source>
        <translation>a triangle refers to vertex %1, which does not exist (the mesh has %2 vertices)</translation>
    </message>
    <message>
        <source>无法初始化 3MF 读取</source>
        <translation>cannot start reading 3MF</translation>
    </message>
    <message>
        <source>不是有效的 3MF 文件：%1</source>
        <translation>not a valid 3MF file: %1</translation>
    </message>
    <message>
        <source>内存不足，无法读取模型</source>
        <translation>not enough memory to read the model</translation>
    </message>
    <message>
        <source>全部 %1 个三角面片的坐标不是有效数字或超出范围</source>
        <translation>none of the %1 triangles has valid coordinates within range</translation>
    </message>
    <message>
        <source>3MF 文件中没有可打印的网格对象</source>
        <translation>the 3MF file holds no printable mesh object</translation>
    </message>
    <message>
        <source>平台上没有模型</source>
        <translation>there is no model on the plate</translation>
    </message>
    <message>
        <source>无法初始化 3MF 写入</source>
        <translation>cannot start writing 3MF</translation>
    </message>
    <message>
        <source>模型“%1”没有三角面片</source>
        <translation>the model “%1” has no triangles</translation>
    </message>
    <message>
        <source>模型过大，无法写成一个 3MF 文件</source>
        <translation>the model is too large to be written as one 3MF file</translation>
    </message>
    <message>
        <source>内存不足，无法写入 3MF 文件</source>
        <translation>not enough memory to write the 3MF file</translation>
    </message>
    <message>
        <source>模型的层级嵌套过深</source>
        <translation>the model’s hierarchy is nested too deeply</translation>
    </message>
    <message>
        <source>文件引用了不存在的网格</source>
        <translation>the file refers to a mesh that does not exist</translation>
    </message>
    <message>
        <source>面引用了不存在的顶点 %1</source>
        <translation>a face refers to vertex %1, which does not exist</translation>
    </message>
    <message>
        <source>文件中没有可读的模型</source>
        <translation>the file holds no model that can be read</translation>
    </message>
    <message>
        <source>无法解析模型：%1</source>
        <translation>cannot read the model: %1</translation>
    </message>
    <message>
        <source>文件中没有三角面，不是可打印的模型</source>
        <translation>the file holds no triangles; it is not a printable model</translation>
    </message>
    <message>
        <source>文件是空的（0 字节），没有三角面片</source>
        <translation>the file is empty (0 bytes) and holds no triangles</translation>
    </message>
    <message>
        <source>文件过大（超过 2 GB）</source>
        <translation>the file is too large (over 2 GB)</translation>
    </message>
    <message>
        <source>文件不是 3MF（不是 zip 压缩包），也不是 STL 模型</source>
        <translation>the file is not a 3MF package (not a zip archive), nor an STL model</translation>
    </message>
    <message>
        <source>读取已取消</source>
        <translation>reading cancelled</translation>
    </message>
    <message>
        <source>此程序不能读取 STEP 文件</source>
        <translation>this program cannot read STEP files</translation>
    </message>
    <message>
        <source>找不到模型读取程序 zelt-modelreader</source>
        <translation>the model reader zelt-modelreader is missing</translation>
    </message>
    <message>
        <source>无法启动模型读取程序 %1：%2</source>
        <translation>the model reader %1 cannot be started: %2</translation>
    </message>
    <message>
        <source>读取超过 %1 秒，已停止读取程序</source>
        <translation>the reader took longer than %1 s and was stopped</translation>
    </message>
    <message>
        <source>读取程序中止（信号 %1）</source>
        <translation>the reader stopped (signal %1)</translation>
    </message>
    <message>
        <source>读取所需内存超过 %1 GiB</source>
        <translation>reading needs over %1 GiB of memory</translation>
    </message>
    <message>
        <source>读取程序失败（退出码 %1）</source>
        <translation>the reader failed (exit code %1)</translation>
    </message>
    <message>
        <source>读取程序的回复无法识别（%1）</source>
        <translation>the reader&apos;s reply cannot be read (%1)</translation>
    </message>
    <message>
        <source>第 %1 行%2（“%3”）</source>
        <translation>line %1: %2 (“%3”)</translation>
    </message>
    <message>
        <source>不是 OFF 文件（没有 OFF 开头）</source>
        <translation>not an OFF file (it does not begin with OFF)</translation>
    </message>
    <message>
        <source>不支持这种 OFF 变体（%1）</source>
        <translation>this kind of OFF file is not supported (%1)</translation>
    </message>
    <message>
        <source>OFF 文件头没有顶点数和面数</source>
        <translation>the OFF header has no vertex and face counts</translation>
    </message>
    <message>
        <source>不支持二进制 OFF 文件</source>
        <translation>binary OFF files are not supported</translation>
    </message>
    <message>
        <source>不是 OFF 文件头的数目</source>
        <translation>not the counts of an OFF header</translation>
    </message>
    <message>
        <source>文件在中途结束：文件头说有 %1 个顶点和 %2 个面，文件只有 %3 字节</source>
        <translation>the file ends part-way: its header announces %1 vertices and %2 faces, but the file has only %3 bytes</translation>
    </message>
    <message>
        <source>文件在中途结束：文件头说有 %1 个顶点，只有 %2 个</source>
        <translation>the file ends part-way: its header announces %1 vertices, only %2 are there</translation>
    </message>
    <message>
        <source>不是顶点的三个坐标</source>
        <translation>not the three coordinates of a vertex</translation>
    </message>
    <message>
        <source>文件在中途结束：文件头说有 %1 个面，只有 %2 个</source>
        <translation>the file ends part-way: its header announces %1 faces, only %2 are there</translation>
    </message>
    <message>
        <source>不是面的顶点数</source>
        <translation>not the corner count of a face</translation>
    </message>
    <message>
        <source>的面少于 3 个顶点</source>
        <translation>a face with fewer than 3 corners</translation>
    </message>
    <message>
        <source>的面的顶点数超过了顶点总数</source>
        <translation>a face with more corners than the file has vertices</translation>
    </message>
    <message>
        <source>的面缺少顶点序号</source>
        <translation>a face missing some of its vertex indices</translation>
    </message>
    <message>
        <source>的面引用了不存在的顶点 %1</source>
        <translation>a face refers to vertex %1, which does not exist</translation>
    </message>
    <message>
        <source>文件在中途结束：文件头说有 %1 个面，只有 %2 个完整</source>
        <translation>the file ends part-way: its header announces %1 faces, only %2 are whole</translation>
    </message>
    <message>
        <source>不是 PLY 文件（第一行不是 ply）</source>
        <translation>not a PLY file (its first line is not ply)</translation>
    </message>
    <message>
        <source>PLY 文件头第 %1 行无法识别（“%2”）</source>
        <translation>line %1 of the PLY header cannot be read (“%2”)</translation>
    </message>
    <message>
        <source>PLY 文件头没有以 end_header 结束（第 %1 行是“%2”）</source>
        <translation>the PLY header does not end with end_header (line %1 is “%2”)</translation>
    </message>
    <message>
        <source>PLY 文件头没有在文件的前 64 KiB 内以 end_header 结束</source>
        <translation>the PLY header does not end with end_header within the first 64 KiB of the file</translation>
    </message>
    <message>
        <source>PLY 文件头没有 format 行</source>
        <translation>the PLY header has no format line</translation>
    </message>
    <message>
        <source>PLY 元素 %1 没有属性</source>
        <translation>the PLY element %1 has no properties</translation>
    </message>
    <message>
        <source>PLY 元素 %1 的第 %2 项列表长度为负</source>
        <translation>item %2 of the PLY element %1 has a list of negative length</translation>
    </message>
    <message>
        <source>不是可读的 STEP 文件</source>
        <translation>not a readable STEP file</translation>
    </message>
    <message>
        <source>STEP 文件中没有可用的形状</source>
        <translation>the STEP file holds no usable shape</translation>
    </message>
    <message>
        <source>STEP 形状无法分割为三角面片</source>
        <translation>the STEP shapes cannot be split into triangles</translation>
    </message>
    <message>
        <source>不是可读的 STEP 文件：%1</source>
        <translation>not a readable STEP file: %1</translation>
    </message>
    <message>
        <source>STEP 文件中没有可打印的面</source>
        <translation>the STEP file holds no printable faces</translation>
    </message>
    <message>
        <source>构建项引用了类型为“other”的对象 %1，3MF 不允许打印它</source>
        <translation>a build item refers to object %1 of type &quot;other&quot;, which 3MF does not allow to be printed</translation>
    </message>
    <message>
        <source>模型文本不是格式正确的 XML（&lt;%1&gt;）</source>
        <translation>the model text is not well-formed XML (&lt;%1&gt;)</translation>
    </message>
    <message>
        <source>模型文本不是格式正确的 XML：&lt;%1&gt; 的属性“%2”出现了两次</source>
        <translation>the model text is not well-formed XML: attribute &quot;%2&quot; of &lt;%1&gt; appears twice</translation>
    </message>
    <message>
        <source>文件要求本程序不支持的 3MF 扩展：%1</source>
        <translation>the file requires a 3MF extension this program does not support: %1</translation>
    </message>
    <message>
        <source>对象 %1 的类型“%2”不是 3MF 的对象类型</source>
        <translation>object %1 has type &quot;%2&quot;, which is not a 3MF object type</translation>
    </message>
    <message>
        <source>压缩包的根关系指向多个 3D 模型部分，不是有效的 3MF 文件</source>
        <translation>the package&apos;s root relationships name more than one 3D model part; not a valid 3MF file</translation>
    </message>
    <message numerus="yes">
        <source>%n 个对象只有低分辨率网格（其真实形状是切片栈），未读入</source>
        <translation>
            <numerusform>%n object has only a low-resolution mesh (its real shape is a slice stack) and was not read</numerusform>
            <numerusform>%n objects have only a low-resolution mesh (their real shape is a slice stack) and were not read</numerusform>
        </translation>
    </message>
    <message>
        <source>文件中的梁格（beam lattice）不会被打印，只读入了网格</source>
        <translation>the file&apos;s beam lattice is not printed: only the meshes were read</translation>
    </message>
    <message>
        <source>第 %1 行：%2</source>
        <translation>line %1: %2</translation>
    </message>
    <message>
        <source>“%1”不是数字</source>
        <translation>&quot;%1&quot; is not a number</translation>
    </message>
    <message>
        <source>文件不是 AMF（没有 &lt;amf&gt; 元素）</source>
        <translation>the file is not AMF (no &lt;amf&gt; element)</translation>
    </message>
    <message>
        <source>未知的单位“%1”</source>
        <translation>unknown unit &quot;%1&quot;</translation>
    </message>
    <message>
        <source>对象编号“%1”重复</source>
        <translation>object id &quot;%1&quot; is used twice</translation>
    </message>
    <message>
        <source>顶点缺少坐标</source>
        <translation>a vertex lacks a coordinate</translation>
    </message>
    <message>
        <source>三角形引用了不存在的顶点 %1（对象只有 %2 个顶点）</source>
        <translation>a triangle refers to vertex %1, which does not exist (the object has %2 vertices)</translation>
    </message>
    <message>
        <source>第 %1 行：实例引用了不存在的对象“%2”</source>
        <translation>line %1: an instance refers to object &quot;%2&quot;, which does not exist</translation>
    </message>
    <message>
        <source>星座（constellation）互相引用、嵌套过深或重复过多</source>
        <translation>the constellations place each other, are nested too deep or repeat too often</translation>
    </message>
    <message>
        <source>压缩包已损坏或无法读取，不是有效的 AMF 文件</source>
        <translation>the zip archive is damaged or cannot be read; not a valid AMF file</translation>
    </message>
    <message>
        <source>压缩包中没有 AMF 文档</source>
        <translation>the zip archive holds no AMF document</translation>
    </message>
    <message>
        <source>无法解析 AMF 文件：%1</source>
        <translation>cannot read the AMF file: %1</translation>
    </message>
    <message>
        <source>文件中其他程序为各个模型保存的设置已被忽略。</source>
        <translation>The per-model settings another program saved in this file were ignored.</translation>
    </message>
    <message>
        <source>平台上没有要打印的模型</source>
        <translation>the plate holds no model to print</translation>
    </message>
</context>
<context>
    <name>ModelModifyDialog</name>
    <message>
        <source>Dialog</source>
        <translation>Dialog</translation>
    </message>
    <message>
        <source>X:</source>
        <translation>X:</translation>
    </message>
    <message>
        <source>Y:</source>
        <translation>Y:</translation>
    </message>
    <message>
        <source>Z:</source>
        <translation>Z:</translation>
    </message>
    <message>
        <source>统一比例</source>
        <translation>Uniform scale</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Note</translation>
    </message>
    <message>
        <source>缩放比例不能为 0</source>
        <translation>The scale factor cannot be 0</translation>
    </message>
</context>
<context>
    <name>ObjectSettingsDialog</name>
    <message>
        <source>模型设置</source>
        <translation>Model Settings</translation>
    </message>
    <message>
        <source>填充密度(%)</source>
        <translation>Infill density (%)</translation>
    </message>
    <message>
        <source>填充图案</source>
        <translation>Infill pattern</translation>
    </message>
    <message>
        <source>墙壁层数</source>
        <translation>Wall count</translation>
    </message>
    <message>
        <source>顶部层数</source>
        <translation>Top layers</translation>
    </message>
    <message>
        <source>底部层数</source>
        <translation>Bottom layers</translation>
    </message>
    <message>
        <source>支撑</source>
        <translation>Support</translation>
    </message>
    <message>
        <source>底座(Brim)</source>
        <translation>Adhesion (brim)</translation>
    </message>
    <message>
        <source>按配置文件</source>
        <translation>As the profile</translation>
    </message>
    <message>
        <source>网格</source>
        <translation>Grid</translation>
    </message>
    <message>
        <source>直线</source>
        <translation>Lines</translation>
    </message>
    <message>
        <source>三角形</source>
        <translation>Triangles</translation>
    </message>
    <message>
        <source>立方体</source>
        <translation>Cubic</translation>
    </message>
    <message>
        <source>螺旋</source>
        <translation>Gyroid</translation>
    </message>
    <message>
        <source>同心</source>
        <translation>Concentric</translation>
    </message>
    <message>
        <source>锯齿</source>
        <translation>Zigzag</translation>
    </message>
    <message>
        <source>使用</source>
        <translation>On</translation>
    </message>
    <message>
        <source>不使用</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>以下设置超出常用范围：%1</source>
        <translation>These settings are outside their usual range: %1</translation>
    </message>
</context>
<context>
    <name>ProgressDialog</name>
    <message>
        <source>请稍后，Gcode 生成中......</source>
        <translation>Please wait, generating G-code......</translation>
    </message>
    <message>
        <source>Gcode生成中......</source>
        <translation>Generating G-code......</translation>
    </message>
    <message>
        <source>退 出</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>SerialWidget</name>
    <message>
        <source>load last used %1</source>
        <translation>Loaded the last used port %1</translation>
    </message>
    <message>
        <source>load last used </source>
        <translation>Loaded the last used port </translation>
    </message>
    <message>
        <source>Description: %1</source>
        <translation>Description: %1</translation>
    </message>
    <message>
        <source>Manufacturer: %1</source>
        <translation>Manufacturer: %1</translation>
    </message>
    <message>
        <source>Location: %1</source>
        <translation>Location: %1</translation>
    </message>
    <message>
        <source>Vendor Identifier: %1</source>
        <translation>Vendor Identifier: %1</translation>
    </message>
    <message>
        <source>Product Identifier: %1</source>
        <translation>Product Identifier: %1</translation>
    </message>
    <message>
        <source>Serial Port open failed</source>
        <translation>Serial port open failed</translation>
    </message>
    <message>
        <source>Serial Port%1Opened</source>
        <translation>Serial port %1 opened</translation>
    </message>
    <message>
        <source>串口 %1 已断开，请重新打开</source>
        <translation>Serial Port %1 lost; open it again</translation>
    </message>
</context>
<context>
    <name>SimplifyDialog</name>
    <message>
        <source>简化模型</source>
        <translation>Simplify</translation>
    </message>
    <message>
        <source>保留面片的百分比</source>
        <translation>Share of facets to keep</translation>
    </message>
    <message>
        <source> %</source>
        <translation> %</translation>
    </message>
    <message>
        <source>最大偏差 (mm)</source>
        <translation>Largest deviation (mm)</translation>
    </message>
    <message>
        <source>现有 %1 个面片</source>
        <translation>%1 facets now</translation>
    </message>
</context>
<context>
    <name>SliceRun</name>
    <message>
        <source>切片正在进行中。</source>
        <translation>A slice is already running.</translation>
    </message>
    <message>
        <source>尚未打开模型文件，不能启动切片引擎！</source>
        <translation>No model file is open; the slicing engine cannot start!</translation>
    </message>
    <message>
        <source>切片引擎未启动。</source>
        <translation>The slicing engine did not start.</translation>
    </message>
    <message>
        <source>无法读取切片配置文件 %1。</source>
        <translation>Cannot read the slicing profile %1.</translation>
    </message>
    <message>
        <source>无法写入临时模型文件 %1，切片引擎未启动。</source>
        <translation>Cannot write the temporary model file %1; the slicing engine was not started.</translation>
    </message>
    <message>
        <source>切片已取消</source>
        <translation>Slicing canceled</translation>
    </message>
    <message>
        <source>切片引擎意外终止。</source>
        <translation>The slicing engine stopped unexpectedly.</translation>
    </message>
    <message>
        <source>切片引擎以退出码 %1 结束。</source>
        <translation>The slicing engine ended with exit code %1.</translation>
    </message>
    <message>
        <source>切片引擎没有给出有效的打印时间和耗材用量。</source>
        <translation>The slicing engine gave no valid print time and filament use.</translation>
    </message>
    <message>
        <source>切片引擎没有写出G代码文件 %1。</source>
        <translation>The slicing engine did not write the G-code file %1.</translation>
    </message>
    <message>
        <source>无法启动切片引擎 %1：%2</source>
        <translation>Cannot start the slicing engine %1: %2</translation>
    </message>
    <message>
        <source>无法读取G代码文件 %1。</source>
        <translation>Cannot read the G-code file %1.</translation>
    </message>
    <message>
        <source>G代码中没有可打印的内容。</source>
        <translation>The G-code prints nothing.</translation>
    </message>
    <message>
        <source>G代码在%1方向超出机器 %2 mm（%3 … %4 mm，机器 0 … %5 mm），原有的G代码文件保持不变。</source>
        <translation>The G-code leaves the machine by %2 mm along %1 (%3 … %4 mm, machine 0 … %5 mm); the previous G-code file was kept.</translation>
    </message>
    <message>
        <source>裙边</source>
        <translation>skirt</translation>
    </message>
    <message>
        <source>边沿</source>
        <translation>brim</translation>
    </message>
    <message>
        <source>底座</source>
        <translation>raft</translation>
    </message>
    <message>
        <source>模型没有可打印的体积，无法切片。</source>
        <translation>The model has no printable volume and cannot be sliced.</translation>
    </message>
    <message>
        <source>模型完全位于平台以下，没有可打印的部分。</source>
        <translation>The model lies entirely below the platform; nothing of it can be printed.</translation>
    </message>
    <message>
        <source>模型在Z方向超出机器高度 %1 mm，请降低或缩小模型。</source>
        <translation>The model is %1 mm taller than the machine; lower or shrink it.</translation>
    </message>
    <message>
        <source>模型在%1方向比平台宽 %2 mm，请缩小模型。</source>
        <translation>The model is %2 mm wider than the platform along %1; shrink it.</translation>
    </message>
    <message>
        <source>模型连同%1在%2方向比平台宽 %3 mm，请缩小模型。</source>
        <translation>The model with its %1 is %3 mm wider than the platform along %2; shrink it.</translation>
    </message>
    <message>
        <source>模型在%1方向超出平台 %2 mm，请将模型向内移动 %2 mm。</source>
        <translation>The model leaves the platform by %2 mm along %1; move the model inward by %2 mm.</translation>
    </message>
    <message>
        <source>模型连同%1在%2方向超出平台 %3 mm，请将模型向内移动 %3 mm。</source>
        <translation>The model with its %1 leaves the platform by %3 mm along %2; move the model inward by %3 mm.</translation>
    </message>
    <message>
        <source>没有给出G代码文件的路径。</source>
        <translation>No path was given for the G-code file.</translation>
    </message>
    <message>
        <source>G代码路径 %1 是一个文件夹。</source>
        <translation>The G-code path %1 is a folder.</translation>
    </message>
    <message>
        <source>G代码文件的文件夹 %1 不存在。</source>
        <translation>The folder %1 of the G-code file does not exist.</translation>
    </message>
    <message>
        <source>G代码文件 %1 无法写入。</source>
        <translation>The G-code file %1 cannot be written.</translation>
    </message>
    <message>
        <source>G代码路径 %1 不是普通文件。</source>
        <translation>The G-code path %1 is not a regular file.</translation>
    </message>
    <message>
        <source>  注意，以下设置超出常用范围：%1</source>
        <translation>  Note, these settings are outside their usual range: %1</translation>
    </message>
    <message>
        <source>“%1”高于横梁的 %2 mm</source>
        <translation>“%1” is taller than the gantry’s %2 mm</translation>
    </message>
    <message>
        <source>“%1”与“%2”的间距小于打印头的 %3 mm</source>
        <translation>“%1” and “%2” are closer than the print head’s clearance of %3 mm</translation>
    </message>
    <message>
        <source>无法逐个打印：%1。</source>
        <translation>Cannot print one at a time: %1.</translation>
    </message>
    <message>
        <source>；</source>
        <translation>; </translation>
    </message>
</context>
<context>
    <name>SlicerDialog</name>
    <message>
        <source>配置切片引擎</source>
        <translation>Configure the Slicing Engine</translation>
    </message>
    <message>
        <source>切片配置文件</source>
        <translation>Slicing profile</translation>
    </message>
    <message>
        <source>添加文件</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>编辑文件</source>
        <translation>Edit</translation>
    </message>
    <message>
        <source>删除文件</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>打印温度，PLA设置210℃，ABS设置230℃。</source>
        <translation>Print temperature: 210 ℃ for PLA, 230 ℃ for ABS.</translation>
    </message>
    <message>
        <source>what this</source>
        <translation>What is this</translation>
    </message>
    <message>
        <source>打印温度(℃)</source>
        <translation>Print temperature (℃)</translation>
    </message>
    <message>
        <source>打印层高，高精度设置100，其他可设置200-300，速度快打印质量较低。</source>
        <translation>Layer height: 100 for high quality; 200-300 otherwise, which prints faster at lower quality.</translation>
    </message>
    <message>
        <source>层高(um)</source>
        <translation>Layer height (µm)</translation>
    </message>
    <message>
        <source>填充线间距，完全填充设置0，其他推荐3000</source>
        <translation>Infill line spacing: 0 for solid infill, 3000 recommended otherwise.</translation>
    </message>
    <message>
        <source>填充间距(um)</source>
        <translation>Infill spacing (µm)</translation>
    </message>
    <message>
        <source>打印底座(Raft)</source>
        <translation>Raft</translation>
    </message>
    <message>
        <source>使用</source>
        <translation>Use</translation>
    </message>
    <message>
        <source>支撑层(Support)</source>
        <translation>Support</translation>
    </message>
    <message>
        <source>导出Gcode</source>
        <translation>Export G-code</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>New Profile Name</source>
        <translation>New Profile Name</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
</context>
<context>
    <name>StlContainor</name>
    <message>
        <source>内存不足或模型过大（最多 %1 个三角面片）</source>
        <translation>Not enough memory, or the model is too large (at most %1 facets)</translation>
    </message>
    <message>
        <source>模型没有尺寸：全部 %1 个三角面片的面积为零</source>
        <translation>The model has no size: all %1 facets have zero area</translation>
    </message>
    <message>
        <source>第 %1 行无法读作 STL 文本（“%2”）</source>
        <translation>Line %1 cannot be read as STL text (&quot;%2&quot;)</translation>
    </message>
    <message>
        <source>模型过大：%1 个三角面片，最多能容纳 %2 个</source>
        <translation>The model is too large: %1 facets, at most %2 fit</translation>
    </message>
    <message>
        <source>第 %1 行的顶点少于三个坐标（“%2”）</source>
        <translation>Line %1: the vertex has fewer than three coordinates (&quot;%2&quot;)</translation>
    </message>
    <message>
        <source>文件在第 %1 行中途结束，没有一个完整的三角面片</source>
        <translation>The file ends at line %1, before its first facet is complete</translation>
    </message>
</context>
<context>
    <name>TypeDialog</name>
    <message>
        <source>Dialog</source>
        <translation>Dialog</translation>
    </message>
    <message>
        <source>T3 3D Printer</source>
        <translation>T3 3D Printer</translation>
    </message>
    <message>
        <source>T5 3D Printer</source>
        <translation>T5 3D Printer</translation>
    </message>
    <message>
        <source>Others</source>
        <translation>Others</translation>
    </message>
    <message>
        <source>X:</source>
        <translation>X:</translation>
    </message>
    <message>
        <source>Y:</source>
        <translation>Y:</translation>
    </message>
    <message>
        <source>Z:</source>
        <translation>Z:</translation>
    </message>
    <message>
        <source>(mm)</source>
        <translation>(mm)</translation>
    </message>
    <message>
        <source>机器型号选择已改，请重启切片软件生效！</source>
        <translation>The printer type has been changed. Please restart the slicer for it to take effect!</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Note</translation>
    </message>
    <message>
        <source>机器尺寸不能为 0，请输入 X、Y、Z 方向的尺寸</source>
        <translation>The machine size cannot be 0; enter the size along X, Y and Z</translation>
    </message>
</context>
<context>
    <name>consoleWidget</name>
    <message>
        <source>WidgetConsole</source>
        <translation>Console</translation>
    </message>
    <message>
        <source>submit</source>
        <translation>Send</translation>
    </message>
</context>
<context>
    <name>firmwareWidget</name>
    <message>
        <source>Firmware Upgrade</source>
        <translation>Firmware Upgrade</translation>
    </message>
    <message>
        <source>Open Firmware File</source>
        <translation>Open Firmware File</translation>
    </message>
    <message>
        <source>%v/%m %p%</source>
        <translation>%v/%m %p%</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>Flash</source>
        <translation>Flash</translation>
    </message>
</context>
<context>
    <name>serialWidget</name>
    <message>
        <source>SerialPort Setting</source>
        <translation>Serial Port Settings</translation>
    </message>
    <message>
        <source>Select Serial Port</source>
        <translation>Select Serial Port</translation>
    </message>
    <message>
        <source>Description:</source>
        <translation>Description:</translation>
    </message>
    <message>
        <source>Manufacturer:</source>
        <translation>Manufacturer:</translation>
    </message>
    <message>
        <source>Location:</source>
        <translation>Location:</translation>
    </message>
    <message>
        <source>Vendor ID:</source>
        <translation>Vendor ID:</translation>
    </message>
    <message>
        <source>Product ID:</source>
        <translation>Product ID:</translation>
    </message>
    <message>
        <source>Select Parameters</source>
        <translation>Select Parameters</translation>
    </message>
    <message>
        <source>BaudRate:</source>
        <translation>Baud rate:</translation>
    </message>
    <message>
        <source>Data bits:</source>
        <translation>Data bits:</translation>
    </message>
    <message>
        <source>Parity:</source>
        <translation>Parity:</translation>
    </message>
    <message>
        <source>Stop bits:</source>
        <translation>Stop bits:</translation>
    </message>
    <message>
        <source>Flow control:</source>
        <translation>Flow control:</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>Apply</translation>
    </message>
</context>
</TS>
